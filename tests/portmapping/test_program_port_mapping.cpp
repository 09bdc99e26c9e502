// The real program on a home host of the network lab: once its listeners are
// up it has the router forward the ports that listen (not one another
// program holds), others on the internet reach it through them, and a
// SIGTERM removes them from the router before it ends.
#include "NetLab.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

QString Program() { return qEnvironmentVariable("PARLINO_BIN_DIR") + QStringLiteral("/parlino"); }

// parlino on a lab host with a home of its own and, as a desktop has, a
// session bus with a keyring: both started inside the host, whose network
// namespace the bus's socket belongs to.
class LabProgram
{
public:
    LabProgram(const NetLab& lab, const QString& host)
    {
        const QString home = m_home.path();
        QDir().mkpath(home + QStringLiteral("/run"));
        QFile::setPermissions(home + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QSettings s(home + QStringLiteral("/config/TavrinSystems/Kibbit.ini"), QSettings::IniFormat);
        s.beginGroup(QStringLiteral("Version 1.0"));
        s.setValue(QStringLiteral("EmailAddress"), QStringLiteral("ann@example.org"));
        s.setValue(QStringLiteral("useDirectory"), 0);
        s.sync();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_session.setProcessEnvironment(env);
        m_session.setProcessChannelMode(QProcess::ForwardedChannels);
        lab.start(m_session, host, QStringLiteral("dbus-run-session"),
                  {QStringLiteral("--"), QStringLiteral("bash"), QStringLiteral("-c"),
                   QStringLiteral("printf %s lab | gnome-keyring-daemon --unlock --components=secrets >/dev/null; "
                                  "exec \"$0\""),
                   Program()});
        m_session.waitForStarted();
    }
    ~LabProgram()
    {
        if (m_session.state() == QProcess::NotRunning) return;
        if (const qint64 pid = programPid(); pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
        m_session.kill();
        m_session.waitForFinished();
    }

    // The program: the child of the session that runs it.
    qint64 programPid() const
    {
        const qint64 session = m_session.processId();
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(session));
        if (!children.open(QIODevice::ReadOnly)) return 0;
        for (const QByteArray& pid : children.readAll().split(' ')) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(QString::fromLatin1(pid.trimmed())));
            if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().startsWith(QFile::encodeName(Program())))
                return pid.trimmed().toLongLong();
        }
        return 0;
    }
    // SIGTERM, as at the end of a desktop session: true when it ended with 0.
    bool terminate()
    {
        const qint64 pid = programPid();
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), SIGTERM) != 0) return false;
        // The session ends with its program, with the program's exit code.
        if (!m_session.waitForFinished(20000)) return false;
        return m_session.exitStatus() == QProcess::NormalExit && m_session.exitCode() == 0;
    }

private:
    QTemporaryDir m_home;
    QProcess m_session;
};

int Forwardings(const QString& table) { return int(table.count(QStringLiteral("dnat ip to 192.168.1.10:"))); }

}  // namespace

class TestProgramPortMapping : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void forwardsItsListeningPortsWhileItRuns_data();
    void forwardsItsListeningPortsWhileItRuns();
};

void TestProgramPortMapping::initTestCase()
{
    if (const QString why = NetLab::unavailableReason(); !why.isEmpty()) QSKIP(qPrintable(why));
}

void TestProgramPortMapping::forwardsItsListeningPortsWhileItRuns_data()
{
    QTest::addColumn<bool>("chatPortTaken");
    QTest::newRow("every port listens") << false;
    QTest::newRow("another program holds the chat port") << true;
}

void TestProgramPortMapping::forwardsItsListeningPortsWhileItRuns()
{
    QFETCH(bool, chatPortTaken);
    NetLab lab;
    QString why;
    QVERIFY2(lab.up({}, &why), qPrintable(why));
    QTcpServer other;
    if (chatPortTaken) {
        NetNamespaceScope home(lab, QStringLiteral("a1"));
        QVERIFY(other.listen(QHostAddress::AnyIPv4, 18234));
    }

    LabProgram program(lab, QStringLiteral("a1"));
    const int expected = chatPortTaken ? 3 : 4;
    QTRY_COMPARE_WITH_TIMEOUT(Forwardings(lab.routerForwardings(QStringLiteral("ra"))), expected, 30000);
    const QString table = lab.routerForwardings(QStringLiteral("ra"));
    QCOMPARE(table.contains(QStringLiteral("192.168.1.10:18234")), !chatPortTaken);
    for (const char* port : {"18235", "18232", "18231"})
        QVERIFY2(table.contains(QStringLiteral("192.168.1.10:") + QLatin1String(port)), qPrintable(table));

    // From the internet, through the router, to the program's file port.
    QTcpSocket outside;
    {
        NetNamespaceScope peer(lab, QStringLiteral("peer"));
        outside.connectToHost(NetLab::RouterA, 18235);
    }
    QVERIFY(outside.waitForConnected(10000));
    outside.abort();

    QVERIFY(program.terminate());
    const QString after = lab.routerForwardings(QStringLiteral("ra"));
    QCOMPARE(Forwardings(after), 0);
}

QTEST_GUILESS_MAIN(TestProgramPortMapping)
#include "test_program_port_mapping.moc"
