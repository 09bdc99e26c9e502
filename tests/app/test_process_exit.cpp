#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// The real program, ended the way a desktop logout or `kill` ends it, runs its
// normal shutdown: the values it keeps in memory reach the settings file.
class TestProcessExit : public QObject
{
    Q_OBJECT

    static QString program() { return qEnvironmentVariable("PARLINO_BIN_DIR") + QStringLiteral("/parlino"); }

    static bool waitForListener(const char* address, int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            QTcpSocket s;
            s.connectToHost(QString::fromLatin1(address), 18234);
            if (s.waitForConnected(200)) return true;
            QTest::qWait(100);
        }
        return false;
    }

private Q_SLOTS:
    void signalRunsTheNormalShutdown_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<bool>("withIdentity");
        QTest::addColumn<bool>("withRecoveredList");
        QTest::newRow("SIGTERM") << int(SIGTERM) << true << false;
        QTest::newRow("SIGINT") << int(SIGINT) << true << false;
        QTest::newRow("SIGHUP") << int(SIGHUP) << true << false;
        // A first start sits in the identity dialog: the signal ends it too.
        QTest::newRow("SIGTERM in the first-run dialog") << int(SIGTERM) << false << false;
        // The question about a list the last run kept: unanswered, the list
        // waits for the next start.
        QTest::newRow("SIGTERM while the recovered list is offered") << int(SIGTERM) << true << true;
    }
    void signalRunsTheNormalShutdown()
    {
        QFETCH(int, signalNumber);
        QFETCH(bool, withIdentity);
        QFETCH(bool, withRecoveredList);
        QTemporaryDir home;
        const QString recovered = home.filePath(QStringLiteral("data/Parlino/Recovered list.pnl"));
        // Not read before the question is answered: any bytes will do.
        const QByteArray kept("kept bytes");
        if (withRecoveredList) {
            QVERIFY(QDir().mkpath(QFileInfo(recovered).path()));
            QFile f(recovered);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(kept) == kept.size());
        }
        const QString ini = home.filePath(QStringLiteral("config/TavrinSystems/Kibbit.ini"));
        if (withIdentity) {
            QSettings s(ini, QSettings::IniFormat);
            s.setValue(QStringLiteral("Version 1.0/EmailAddress"), QStringLiteral("ann@example.org"));
            s.setValue(QStringLiteral("Version 1.0/requestDelay"), 33);
        }
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(program(), {QStringLiteral("--listen-address"), QStringLiteral("127.0.0.38")});
        QVERIFY(p.waitForStarted(5000));
        QVERIFY(waitForListener("127.0.0.38", 10000));
        if (!withIdentity || withRecoveredList) QTest::qWait(300);  // the dialog is up by now
        // Never signal pid 0: that would be this test's whole process group.
        const qint64 pid = p.processId();
        QVERIFY2(pid > 0 && p.state() == QProcess::Running, "the program ended by itself");
        ::kill(static_cast<pid_t>(pid), signalNumber);
        const bool ended = p.waitForFinished(10000);
        if (!ended) p.kill();
        QVERIFY(ended);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QSettings s(ini, QSettings::IniFormat);
        s.beginGroup(QStringLiteral("Version 1.0"));
        QCOMPARE(s.value(QStringLiteral("DoNoDisturb")).toString(), QStringLiteral("0"));
        QCOMPARE(s.value(QStringLiteral("playSounds")).toString(), QStringLiteral("1"));
        QCOMPARE(s.value(QStringLiteral("requestDelay")).toString(),
                 withIdentity ? QStringLiteral("33") : QStringLiteral("20"));
        QCOMPARE(s.value(QStringLiteral("requestLoop")).toString(), QStringLiteral("1"));
        QFile f(recovered);
        QCOMPARE(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray(), withRecoveredList ? kept : QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestProcessExit)
#include "test_process_exit.moc"
