#include "DesktopSession.h"

#include "security/IdentityKey.h"
#include "security/KeyStorage.h"
#include "security/KnownKeys.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <csignal>

namespace {

// Asks the process to end with SIGTERM and kills it if it is still running after ms milliseconds.
// The check on the pid matters because kill() with 0 would signal the test's whole process group.
void stopProcess(QProcess& p, int ms)
{
    if (p.state() == QProcess::NotRunning) return;
    const qint64 pid = p.processId();
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished(2000);
    }
}

}  // namespace

QString BinDir() { return qEnvironmentVariable("PARLINO_BIN_DIR"); }

DirectoryServerRun::DirectoryServerRun(const QString& address)
    : m_address(address)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

DirectoryServerRun::~DirectoryServerRun()
{
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool DirectoryServerRun::start()
{
    m_process.start(BinDir() + QStringLiteral("/parlino-directory"),
                    {QStringLiteral("--listen"), m_address + QStringLiteral(":18236"), QStringLiteral("--database"),
                     m_state.filePath(QStringLiteral("directory.sqlite")), QStringLiteral("--hash-cost"),
                     QStringLiteral("min")});
    return m_process.waitForStarted(5000);
}

DesktopSession::DesktopSession() = default;

DesktopSession::~DesktopSession()
{
    if (m_wm) stopProcess(*m_wm, 3000);
    if (m_xvfb) stopProcess(*m_xvfb, 3000);
}

bool DesktopSession::startWindowManager(QString* why)
{
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
        if (why) *why = QStringLiteral("openbox is not installed (scripts/test installs it)");
        return false;
    }
    m_wm = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    m_wm->setProcessEnvironment(env);
    m_wm->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_wm->start(QStringLiteral("openbox"), {});
    // It manages windows once it has told the root window its desktops.
    const bool up = m_wm->waitForStarted(5000)
                    && QTest::qWaitFor(
                        [this] {
                            bool ok = false;
                            xdotool({QStringLiteral("get_num_desktops")}, &ok);
                            return ok;
                        },
                        10000);
    if (!up && why) *why = QStringLiteral("openbox did not come up");
    return up;
}

bool DesktopSession::start(QString* why)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        if (why) *why = QStringLiteral("Xvfb is not installed (scripts/test installs it)");
        return false;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        if (why) *why = QStringLiteral("xdotool is not installed (scripts/test installs it)");
        return false;
    }
    // Xvfb picks a free display itself and writes its number once it
    // accepts clients, so test programs running side by side never race for
    // one and nothing waits on a guess.
    m_xvfb = std::make_unique<QProcess>();
    m_xvfb->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_xvfb->start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                   QStringLiteral("1280x900x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_xvfb->waitForStarted(5000)) {
        if (why) *why = QStringLiteral("Xvfb did not start");
        return false;
    }
    QByteArray number;
    QElapsedTimer t;
    t.start();
    // A loaded machine may take a while to bring a display up.
    while (!number.contains('\n') && t.elapsed() < 30000 && m_xvfb->state() == QProcess::Running) {
        if (m_xvfb->waitForReadyRead(200)) number += m_xvfb->readAllStandardOutput();
    }
    number = number.trimmed();
    if (number.isEmpty()) {
        if (why) *why = QStringLiteral("the X display did not come up");
        return false;
    }
    m_display = QLatin1Char(':') + QString::fromLatin1(number);
    return true;
}

// Runs one xdotool command on the session's display and returns its trimmed output. A timeout, a
// crash or a nonzero exit code gives an empty string, so callers that expect no output need ok to
// tell success from failure.
QString DesktopSession::xdotool(const QStringList& args, bool* ok) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), args);
    const bool done = p.waitForFinished(10000);
    const bool good = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok) *ok = good;
    return good ? QString::fromUtf8(p.readAllStandardOutput()).trimmed() : QString();
}

// Searches at least once, even with ms at 0, and then about every 100 ms until a visible window's
// title matches the pattern, which xdotool reads as a regular expression.
QStringList DesktopSession::waitForWindows(const QString& titlePattern, int ms) const
{
    QElapsedTimer t;
    t.start();
    do {
        const QString out = xdotool(
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), titlePattern});
        if (!out.isEmpty()) return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QTest::qWait(100);
    } while (t.elapsed() < ms);
    return {};
}

QString DesktopSession::waitForWindow(const QString& titlePattern, int ms) const
{
    const QStringList w = waitForWindows(titlePattern, ms);
    // If several windows match, the last one that xdotool listed is taken.
    return w.isEmpty() ? QString() : w.last();
}

bool DesktopSession::waitForNoWindow(const QString& titlePattern, int ms) const
{
    QElapsedTimer t;
    t.start();
    do {
        if (xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), titlePattern})
                .isEmpty())
            return true;
        QTest::qWait(100);
    } while (t.elapsed() < ms);
    return false;
}

QString DesktopSession::windowTitle(const QString& window) const
{
    return xdotool({QStringLiteral("getwindowname"), window});
}

QSize DesktopSession::windowSize(const QString& window) const
{
    const QString out = xdotool({QStringLiteral("getwindowgeometry"), window});
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(out);
    return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
}

// Raises the window and gives it the input focus. It uses windowfocus because that works without a
// window manager, and the session starts none. The short wait lets the program react before input
// follows.
bool DesktopSession::focus(const QString& window) const
{
    bool ok = false;
    xdotool({QStringLiteral("windowraise"), window}, &ok);
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}, &ok);
    QTest::qWait(150);
    return ok;
}

// Takes key names separated by spaces and presses them in turn: "ctrl+a Delete" is two strokes.
// They go to the focused window, because events that xdotool addresses to a window are marked as
// synthetic and many programs ignore them.
bool DesktopSession::key(const QString& window, const QString& keys) const
{
    if (!focus(window)) return false;
    bool ok = false;
    QStringList args{QStringLiteral("key"), QStringLiteral("--clearmodifiers")};
    args << keys.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    xdotool(args, &ok);
    QTest::qWait(150);
    return ok;
}

bool DesktopSession::type(const QString& window, const QString& text) const
{
    if (!focus(window)) return false;
    bool ok = false;
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}, &ok);
    QTest::qWait(150);
    return ok;
}

// The coordinates count from the window's top left corner. The click lands on whatever is under
// the pointer, so the window is raised first and a failed move ends the attempt.
bool DesktopSession::click(const QString& window, int x, int y, int button, int count) const
{
    if (!focus(window)) return false;
    bool ok = false;
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x), QString::number(y)},
            &ok);
    if (!ok) return false;
    xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(count), QString::number(button)},
            &ok);
    QTest::qWait(150);
    return ok;
}

// Uses ImageMagick's import, which start() does not check for; if it is absent, this returns
// false. An empty window name captures the whole screen.
bool DesktopSession::screenshot(const QString& window, const QString& path) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("import"),
            {QStringLiteral("-window"), window.isEmpty() ? QStringLiteral("root") : window, path});
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

ProgramRun::ProgramRun(const DesktopSession& session, const QString& name)
    : ProgramRun(QProcessEnvironment(), name)
{
    m_session = &session;
}

ProgramRun::ProgramRun(const QProcessEnvironment& display, const QString& name)
    : m_display(display)
{
    m_homePath = m_home.path() + QLatin1Char('/') + name;
    QDir().mkpath(m_homePath + QStringLiteral("/config/TavrinSystems"));
    QDir().mkpath(m_homePath + QStringLiteral("/data/Parlino"));
    // These programs have no keyring: a security key of their own waits in
    // its file, so no first-start notice about where it went stops the run.
    if (auto key = IdentityKey::generate()) {
        WriteIdentityKeyFile(m_homePath + QStringLiteral("/data/Parlino/identity-key"), *key);
        m_publicKey = key->publicKey();
    }
    QDir().mkpath(m_homePath + QStringLiteral("/run"));
    QFile::setPermissions(m_homePath + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

ProgramRun::~ProgramRun() { stopProcess(m_process, 10000); }

bool ProgramRun::rememberKey(const QString& id, const QByteArray& key) const
{
    KnownKeys known;
    known.load(m_homePath + QStringLiteral("/data/Parlino/known-keys"));
    return known.remember(id, key, QDateTime::currentSecsSinceEpoch() / 86400);
}

QString ProgramRun::keyFile() const { return m_homePath + QStringLiteral("/data/Parlino/identity-key"); }

void ProgramRun::removeKeyFile() const { QFile::remove(keyFile()); }

QString ProgramRun::settingsFile() const { return m_homePath + QStringLiteral("/config/TavrinSystems/Kibbit.ini"); }

QString ProgramRun::logsFolder() const { return m_homePath + QStringLiteral("/data/Parlino/Logs"); }

// Writes into the file the program will find through its XDG_CONFIG_HOME. The values reach the
// disk at the latest when the QSettings object is destroyed on return, so call this before
// start().
void ProgramRun::writeSettings(const QList<std::pair<QString, QString>>& values) const
{
    QSettings s(settingsFile(), QSettings::IniFormat);
    s.beginGroup(QStringLiteral("Version 1.0"));
    for (const auto& [key, value] : values) s.setValue(key, value);
}

bool ProgramRun::start(const QString& program, const QStringList& args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (m_session) {
        env.insert(QStringLiteral("DISPLAY"), m_session->display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    } else {
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(m_display);
    }
    env.insert(QStringLiteral("HOME"), m_homePath);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_homePath + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_homePath + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_homePath + QStringLiteral("/run"));
    // No keyring for these programs: they keep secrets for the run only.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/parlino-e2e"));
    env.insert(m_extra);
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(m_keepOutput ? QProcess::MergedChannels : QProcess::ForwardedErrorChannel);
    m_process.start(program, args);
    return m_process.waitForStarted(5000);
}

QByteArray ProgramRun::output()
{
    m_output += m_process.readAll();
    return m_output;
}

// True requires a normal exit with code 0, so the program has to handle SIGTERM itself: being
// ended by the signal counts as a crash. One that has already finished is judged by the same rule,
// and one that has to be killed gives false.
bool ProgramRun::terminate(int ms)
{
    const auto endedWell = [this] {
        // A sanitizer that reported something ends the program with another code.
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    };
    if (m_process.state() == QProcess::NotRunning) return endedWell();
    const qint64 pid = m_process.processId();
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
    const bool ended = m_process.waitForFinished(ms);
    if (!ended) {
        m_process.kill();
        m_process.waitForFinished(2000);
        return false;
    }
    return endedWell();
}
