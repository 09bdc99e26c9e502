// The real program on a home host of the network lab: once its listeners are
// up it has the router forward the ports that listen (not one another
// program holds), others on the internet reach it through them, and a
// SIGTERM removes them from the router before it ends.
#include "NetLab.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString Program() { return qEnvironmentVariable("PARLINO_BIN_DIR") + QStringLiteral("/parlino"); }

// parlino on a lab host with a home of its own and no keyring (it keeps its
// secrets for the run); "ip netns exec" becomes the program, so the process
// is the program's own.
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
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/parlino-netlab"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        lab.start(m_process, host, Program(), {});
        m_process.waitForStarted();
    }
    ~LabProgram()
    {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.kill();
        m_process.waitForFinished();
    }

    // SIGTERM, as at the end of a desktop session: true when it ended with 0.
    bool terminate()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(20000)) return false;
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

private:
    QTemporaryDir m_home;
    QProcess m_process;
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
