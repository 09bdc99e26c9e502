#include "WaylandSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

namespace {

constexpr int kToolMs = 10000;
const QString kSocketName = QStringLiteral("wayland-parlino");

}  // namespace

WaylandSession::WaylandSession() = default;

WaylandSession::~WaylandSession()
{
    if (!m_weston || m_weston->state() == QProcess::NotRunning) return;
    // weston ends its own clients (shell, panel) when it ends.
    ::kill(static_cast<pid_t>(m_weston->processId()), SIGTERM);
    if (!m_weston->waitForFinished(5000)) {
        m_weston->kill();
        m_weston->waitForFinished(2000);
    }
}

bool WaylandSession::start(QString* why)
{
    const auto fail = [why](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    for (const char* tool : {"weston", "weston-debug", "weston-screenshooter"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            return fail(QStringLiteral("%1 is not installed (scripts/test installs weston)").arg(QLatin1String(tool)));
        }
    }
    const QString plugin =
        QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/libqwayland-generic.so");
    if (!QFile::exists(plugin)) return fail(QStringLiteral("Qt's Wayland plugin is not installed (qt6-wayland)"));
    if (!m_runtime.isValid()) return fail(QStringLiteral("no temporary folder"));
    // A runtime folder only its user may enter, as the desktop makes it.
    QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_socket = m_runtime.filePath(kSocketName);
    const QString log = m_runtime.filePath(QStringLiteral("weston.log"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("DISPLAY"));
    m_weston = std::make_unique<QProcess>();
    m_weston->setProcessEnvironment(env);
    m_weston->setProcessChannelMode(QProcess::MergedChannels);
    // The pixman renderer draws what the screenshots show; --debug lets the
    // test's tools ask for the scene graph and a screenshot.
    m_weston->start(QStringLiteral("weston"),
                    {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--use-pixman"),
                     QStringLiteral("--width=1024"), QStringLiteral("--height=768"),
                     QStringLiteral("--socket=") + kSocketName, QStringLiteral("--no-config"),
                     QStringLiteral("--idle-time=0"), QStringLiteral("--debug"), QStringLiteral("--log=") + log});
    if (!m_weston->waitForStarted(5000)) return fail(QStringLiteral("weston did not start"));
    // Up once it answers a question about its scene.
    const bool up = QTest::qWaitFor(
        [this] {
            return m_weston->state() != QProcess::Running
                   || (QFile::exists(m_socket)
                       && run(QStringLiteral("weston-debug"), {QStringLiteral("scene-graph")})
                              .contains(QLatin1String("Output 0")));
        },
        kToolMs);
    if (!up || m_weston->state() != QProcess::Running) {
        QFile f(log);
        const QString said = f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()).trimmed() : QString();
        return fail(QStringLiteral("weston could not start: ") + said.section(QLatin1Char('\n'), -1));
    }
    return true;
}

QProcessEnvironment WaylandSession::clientEnvironment() const
{
    QProcessEnvironment env;
    // A full path, so that the program may keep a runtime folder of its own.
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    // The headless compositor has no seat (no keyboard at all), which Qt's
    // text input for weston does not expect: a focused line edit would crash
    // it. A desktop always has a seat; without input methods nothing else
    // changes.
    env.insert(QStringLiteral("QT_IM_MODULE"), QStringLiteral("none"));
    return env;
}

QString WaylandSession::run(const QString& tool, const QStringList& args, const QString& folder) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
    p.setProcessEnvironment(env);
    if (!folder.isEmpty()) p.setWorkingDirectory(folder);
    p.start(tool, args);
    if (!p.waitForFinished(kToolMs)) {
        p.kill();
        p.waitForFinished(2000);
        return QString();
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput())
                                                                       : QString();
}

QStringList WaylandSession::windows(const QString& program) const
{
    // "View 1 (role xdg_toplevel, PID 7, surface ID 7, top-level window
    // 'TITLE' of parlino, 0x...):" followed by its details, among them
    // "outputs: 0 (headless)" while it is shown on the output.
    static const QRegularExpression view(QStringLiteral("^\\s*View \\d+ \\(.*top-level window '(.*)' of (\\S+), 0x"));
    QStringList titles;
    QString current;
    for (const QString& line : run(QStringLiteral("weston-debug"), {QStringLiteral("scene-graph")}).split('\n')) {
        const QRegularExpressionMatch m = view.match(line);
        if (m.hasMatch()) {
            current = m.captured(2) == program ? m.captured(1) : QString();
        } else if (line.trimmed().startsWith(QLatin1String("View ")) || line.startsWith(QLatin1String("Layer "))) {
            current.clear();
        } else if (!current.isEmpty() && line.trimmed().startsWith(QLatin1String("outputs: "))
                   && line.trimmed() != QLatin1String("outputs:")) {
            titles << current;
            current.clear();
        }
    }
    return titles;
}

bool WaylandSession::waitForWindow(const QString& titlePattern, int ms) const
{
    const QRegularExpression title(titlePattern);
    return QTest::qWaitFor([&] { return !windows().filter(title).isEmpty(); }, ms);
}

bool WaylandSession::waitForNoWindow(const QString& titlePattern, int ms) const
{
    const QRegularExpression title(titlePattern);
    return QTest::qWaitFor([&] { return windows().filter(title).isEmpty(); }, ms);
}

QImage WaylandSession::screenshot() const
{
    // The tool writes wayland-screenshot-TIME.png into its working folder.
    QTemporaryDir folder;
    if (!folder.isValid()) return QImage();
    run(QStringLiteral("weston-screenshooter"), {}, folder.path());
    const QStringList files = QDir(folder.path()).entryList({QStringLiteral("*.png")}, QDir::Files);
    return files.isEmpty() ? QImage() : QImage(folder.filePath(files.first()));
}
