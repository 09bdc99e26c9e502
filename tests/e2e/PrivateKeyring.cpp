#include "PrivateKeyring.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

namespace {

bool fail(QString* why, const char* reason)
{
    *why = QString::fromLatin1(reason);
    return false;
}

}  // namespace

PrivateKeyring::~PrivateKeyring()
{
    for (QProcess* p : {&m_keyring, &m_bus}) {
        if (p->state() == QProcess::NotRunning) continue;
        p->terminate();
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(2000);
        }
    }
}

bool PrivateKeyring::start(QString* why)
{
    for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon", "dbus-send"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            *why = QStringLiteral("%1 is not installed (scripts/test installs it)").arg(QLatin1String(tool));
            return false;
        }
    }
    m_address = QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("bus"));
    m_bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                 QStringLiteral("--address=") + m_address});
    if (!m_bus.waitForStarted(5000)) return fail(why, "dbus-daemon did not start");
    if (!QTest::qWaitFor([&] { return QFile::exists(m_dir.filePath(QStringLiteral("bus"))); }, 5000))
        return fail(why, "the bus did not come up");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = m_dir.filePath(QStringLiteral("keyring-home"));
    QDir().mkpath(home + QStringLiteral("/run"));
    QFile::setPermissions(home + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    m_keyring.setProcessEnvironment(env);
    m_keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_keyring.start(QStringLiteral("gnome-keyring-daemon"), {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                                             QStringLiteral("--components=secrets")});
    if (!m_keyring.waitForStarted(5000)) return fail(why, "gnome-keyring-daemon did not start");
    m_keyring.write("parlino-e2e");
    m_keyring.closeWriteChannel();
    // Ready once its secret service has a name on the bus.
    const bool ready = QTest::qWaitFor(
        [&] {
            QProcess ask;
            ask.setProcessEnvironment(env);
            ask.start(QStringLiteral("dbus-send"),
                      {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                       QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                       QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                       QStringLiteral("string:org.freedesktop.secrets")});
            return ask.waitForFinished(3000) && ask.readAllStandardOutput().contains("boolean true");
        },
        10000);
    return ready || fail(why, "the keyring's secret service did not come up");
}
