// scripts/directory-server and the probe it asks with: a server that answers
// is left alone, none is started when nothing answers, and stop ends it.
#include "ScriptedDirectory.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr char kScripted[] = "127.0.0.63";
// Kept apart from kScripted, so the server that the script starts and the scripted one do not
// share an address.
constexpr char kStarted[] = "127.0.0.68";
constexpr char kProbeFrom[] = "127.0.0.63";

QString bin(const char* name)
{
    return qEnvironmentVariable("PARLINO_BIN_DIR") + QLatin1Char('/') + QLatin1String(name);
}

// Runs the probe program and returns its exit code: 0 if a server answered, 1 if none did, 2 for
// an address it cannot use. A crash gives -1.
int probe(const QString& server, int timeoutMs = 300)
{
    QProcess p;
    p.start(bin("parlino-directory-probe"),
            {QStringLiteral("--server"), server, QStringLiteral("--from"), QString::fromLatin1(kProbeFrom),
             QStringLiteral("--timeout"), QString::number(timeoutMs)});
    // The scripted server answers from this thread's event loop: keep it
    // running while the probe waits.
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning && t.elapsed() < 10000) QTest::qWait(20);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

}  // namespace

class TestDirectoryServerScript : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void probeTellsWhetherAServerAnswers()
    {
        ScriptedDirectory server(kScripted);
        QVERIFY(server.bound());
        const QString address = QString::fromLatin1(kScripted) + QStringLiteral(":18236");
        // No handler is set yet, so the server records the query without answering and the probe
        // has to run into its timeout.
        QCOMPARE(probe(address), 1);
        QCOMPARE(server.received.size(), 1);
        QCOMPARE(server.received[0].opcode(), '?');
        // Replies go to UDP 18231 of the sender.
        QCOMPARE(server.received[0].from, QHostAddress(QString::fromLatin1(kProbeFrom)));
        server.onDatagram = [&](const ScriptedDirectory::Datagram& d) { server.answer(d, '?', {d.key()}); };
        QCOMPARE(probe(address), 0);
        QCOMPARE(probe(QStringLiteral("no-port")), 2);
    }

    void startsTheServerOnlyWhenNoneAnswers()
    {
        QTemporaryDir data;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Puts the pid file and the log into a temporary folder, so the test does not touch the
        // files of a server the user may be running.
        env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        env.insert(QStringLiteral("PARLINO_BUILD_DIR"), QFileInfo(qEnvironmentVariable("PARLINO_BIN_DIR")).path());
        env.insert(QStringLiteral("PARLINO_DIRECTORY_LISTEN"),
                   QString::fromLatin1(kStarted) + QStringLiteral(":18236"));
        env.insert(QStringLiteral("PARLINO_DIRECTORY_PROBE_FROM"), QString::fromLatin1(kProbeFrom));
        const QString script = qEnvironmentVariable("PARLINO_SOURCE_DIR") + QStringLiteral("/scripts/directory-server");
        // Runs one script command to its end and returns the exit code. Blocking is fine here,
        // because the server that has to answer is a process of its own.
        auto run = [&](const char* command) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(script, {QString::fromLatin1(command)});
            p.waitForFinished(20000);
            return p.exitCode();
        };
        const QString pidFile = data.filePath(QStringLiteral("Parlino/parlino-directory.pid"));
        // Whatever happens below, the server started here does not outlive the test.
        auto cleanup = qScopeGuard([&] { run("stop"); });

        // Status gives 1 when no server answers and 0 when one does, so this also confirms that
        // the address is free at the beginning.
        QCOMPARE(run("status"), 1);
        QCOMPARE(run("start"), 0);
        QVERIFY(QFile::exists(pidFile));
        QFile f(pidFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray pid = f.readAll().trimmed();
        f.close();
        QCOMPARE(run("status"), 0);
        QVERIFY(QFile::exists(data.filePath(QStringLiteral("Parlino/parlino-directory.log"))));
        // It answers now: a second start leaves it alone.
        QCOMPARE(run("start"), 0);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The same pid shows that the second start neither replaced the server nor overwrote its
        // file.
        QCOMPARE(f.readAll().trimmed(), pid);
        f.close();
        QVERIFY(QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid)));
        QCOMPARE(run("stop"), 0);
        // Checked without waiting, so the stop command must not return before the process has
        // gone.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid)));
        QCOMPARE(run("status"), 1);
    }
};

QTEST_GUILESS_MAIN(TestDirectoryServerScript)
#include "test_directory_server_script.moc"
