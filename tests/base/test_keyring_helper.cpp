#include "base/keyring/KeyringClient.h"
#include "base/keyring/SecretStore.h"
#include "base/platform/Modules.h"

#include <qt6keychain/keychain.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <csignal>

namespace {

using Result = KeyringClient::Result;

// A helper process that is neither running nor waiting to be reaped.
bool gone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    // "pid (name) S ...": a zombie whose parent has gone waits for init only.
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) == "Z";
}

QString serviceName()
{
    return QStringLiteral("Parlino-test-helper-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
}

// A shell command that writes a well-formed "not found" reply to request %1.
constexpr char kNotFoundReply[] = "printf '\\000\\000\\000\\011\\000\\000\\000\\%1\\001\\377\\377\\377\\377'";

QString helperProgram() { return Modules::findProgram("parlino-keyring"); }

// Runs one QtKeychain job in this process, as an earlier version of the
// program did it, to its end.
template <typename Job>
QKeychain::Error runDirect(Job& job)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QSignalSpy finished(&job, &QKeychain::Job::finished);
    job.start();
    if (!finished.wait(8000)) return QKeychain::OtherError;
    return job.error();
}

// The test program run again as a child (see main): it reads a secret through
// the program's own client, says its helper's pid, then ends as asked.
constexpr char kChildMode[] = "PARLINO_KEYRING_CHILD";

int childMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    KeyringClient client;
    SecretStore store(&client, serviceName());
    QString value;
    store.read(QStringLiteral("SecurityWord"), &value);
    std::printf("%lld\n", static_cast<long long>(client.helperPid()));
    std::fflush(stdout);
    if (qEnvironmentVariable(kChildMode) == QStringLiteral("wait")) QCoreApplication::exec();  // until killed
    return 0;
}

}  // namespace

// The program's keyring helper as the program sees it: helpers that fail in
// every way count as unavailable and never stay behind; a real helper against
// the real keyring (scripts/test) reads what QtKeychain wrote and the other
// way round.
class TestKeyringHelper : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    static void requireKeyring()
    {
        if (qEnvironmentVariableIsEmpty("PARLINO_KEYRING")) QSKIP("no keyring session: run through scripts/test");
    }

    // Starts this test program as a child in the given mode and returns its
    // helper's pid, the child left running in *child.
    static qint64 startChild(QProcess* child, const char* mode)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildMode), QString::fromLatin1(mode));
        child->setProcessEnvironment(env);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(QCoreApplication::applicationFilePath(), {});
        if (!child->waitForStarted(5000)) return 0;
        while (!child->canReadLine() && child->waitForReadyRead(10000)) {
        }
        return child->readLine().trimmed().toLongLong();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void theHelperIsFoundWhereTheModulesAre()
    {
        const QString program = helperProgram();
        QVERIFY2(!program.isEmpty(), qPrintable(Modules::searchPath().join(QLatin1Char(' '))));
        QVERIFY(program.endsWith(QStringLiteral("/parlino-keyring")));
    }

    // Every helper below records its pid, then fails its own way.
    void failingHelpersAreUnavailable_data()
    {
        QTest::addColumn<QString>("script");
        QTest::newRow("ends at once") << "exit 3";
        QTest::newRow("ends after the request") << "head -c 4 >/dev/null; exit 0";
        QTest::newRow("never answers") << "exec cat >/dev/null";
        QTest::newRow("prints text") << "printf 'no frame here at all'; exec cat >/dev/null";
        QTest::newRow("announces a huge reply") << "printf '\\177\\377\\377\\377'; exec cat >/dev/null";
        QTest::newRow("a frame that is no reply") << "printf '\\000\\000\\000\\003abc'; exec cat >/dev/null";
        QTest::newRow("answers another request")
            << QString::fromLatin1(kNotFoundReply).arg(0) + QStringLiteral("; exec cat >/dev/null");
        QTest::newRow("never answers, deaf to TERM") << "trap '' TERM; exec sleep 30";
    }
    void failingHelpersAreUnavailable()
    {
        QFETCH(QString, script);
        const QString pidFile = m_dir.filePath(QStringLiteral("pid"));
        QFile::remove(pidFile);
        QElapsedTimer clock;
        clock.start();
        {
            KeyringClient client(QStringLiteral("/bin/sh"),
                                 {QStringLiteral("-c"), QStringLiteral("echo $$ >'%1'; %2").arg(pidFile, script)},
                                 {.replyMs = 500, .idleMs = 100, .exitMs = 200});
            QString value = QStringLiteral("untouched");
            QCOMPARE(client.read(QStringLiteral("Parlino"), QStringLiteral("SecurityWord"), &value),
                     Result::Unavailable);
            QCOMPARE(value, QStringLiteral("untouched"));
            QCOMPARE(client.write(QStringLiteral("Parlino"), QStringLiteral("SecurityWord"), QStringLiteral("w")),
                     Result::Unavailable);
        }
        // Each call waited at most its limit; no helper outlives the client.
        QVERIFY(clock.elapsed() < 3000);
        QFile f(pidFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const qint64 pid = f.readAll().trimmed().toLongLong();
        QVERIFY(pid > 0);
        QVERIFY(gone(pid));
    }

    // A helper that answers, then stays after its input has closed, is ended
    // at the grace's end.
    void aHelperThatStaysIsEnded()
    {
        const QString pidFile = m_dir.filePath(QStringLiteral("pid-stays"));
        KeyringClient client(QStringLiteral("/bin/sh"),
                             {QStringLiteral("-c"), QStringLiteral("echo $$ >'%1'; %2; trap '' TERM; exec sleep 30")
                                                        .arg(pidFile, QString::fromLatin1(kNotFoundReply).arg(1))},
                             {.replyMs = 2000, .idleMs = 100, .exitMs = 200});
        QCOMPARE(client.read(QStringLiteral("Parlino"), QStringLiteral("SecurityWord"), nullptr), Result::NotFound);
        QFile f(pidFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const qint64 pid = f.readAll().trimmed().toLongLong();
        QVERIFY(pid > 0 && !gone(pid));
        QTRY_VERIFY_WITH_TIMEOUT(gone(pid), 3000);
    }

    void aMissingHelperIsUnavailable()
    {
        KeyringClient missing(m_dir.filePath(QStringLiteral("no-such-helper")), {}, {});
        QCOMPARE(missing.read(QStringLiteral("Parlino"), QStringLiteral("SecurityWord"), nullptr), Result::Unavailable);
        QCOMPARE(missing.helperPid(), 0);
        KeyringClient unnamed(QString(), {}, {});
        QCOMPARE(unnamed.write(QStringLiteral("Parlino"), QStringLiteral("SecurityWord"), QStringLiteral("x")),
                 Result::Unavailable);
    }

    void secretsRoundTripThroughTheHelper()
    {
        requireKeyring();
        KeyringClient client;
        SecretStore store(&client, serviceName());
        QString value;
        QCOMPARE(store.read(QStringLiteral("SecurityWord"), &value), Result::NotFound);
        const QString secret = QStringLiteral("open sesame, Zoë");
        QCOMPARE(store.write(QStringLiteral("SecurityWord"), secret), Result::Ok);
        QCOMPARE(store.read(QStringLiteral("SecurityWord"), &value), Result::Ok);
        QCOMPARE(value, secret);
        QCOMPARE(store.write(QStringLiteral("SecurityWord"), QString()), Result::Ok);
        QCOMPARE(store.read(QStringLiteral("SecurityWord"), &value), Result::NotFound);
        // Deleting what is not there is no failure.
        QCOMPARE(store.write(QStringLiteral("SecurityWord"), QString()), Result::Ok);
    }

    // Entries are the ones QtKeychain has always stored for the program, so
    // a keyring filled by an earlier version reads the same, and back.
    void entriesAreTheOnesQtKeychainKeeps()
    {
        requireKeyring();
        const QString service = serviceName();
        KeyringClient client;
        SecretStore store(&client, service);
        {
            QKeychain::WritePasswordJob job(service);
            job.setKey(QStringLiteral("IdentityKey"));
            job.setTextData(QStringLiteral("ed25519-seed:written-directly"));
            QCOMPARE(runDirect(job), QKeychain::NoError);
        }
        QString value;
        QCOMPARE(store.read(QStringLiteral("IdentityKey"), &value), Result::Ok);
        QCOMPARE(value, QStringLiteral("ed25519-seed:written-directly"));

        QCOMPARE(store.write(QStringLiteral("POP3Password"), QStringLiteral("through the helper")), Result::Ok);
        {
            QKeychain::ReadPasswordJob job(service);
            job.setKey(QStringLiteral("POP3Password"));
            QCOMPARE(runDirect(job), QKeychain::NoError);
            QCOMPARE(job.textData(), QStringLiteral("through the helper"));
        }
        for (const char* key : {"IdentityKey", "POP3Password"})
            QCOMPARE(store.write(QString::fromLatin1(key), QString()), Result::Ok);
    }

    // A request made from an event while another waits (a nested event
    // loop) is answered too, and each caller gets its own reply.
    void aRequestWhileOneWaitsGetsItsOwnReply()
    {
        requireKeyring();
        const QString service = serviceName();
        KeyringClient client;
        SecretStore store(&client, service);
        QCOMPARE(store.write(QStringLiteral("POP3Password"), QStringLiteral("inner")), Result::Ok);
        QCOMPARE(store.write(QStringLiteral("SecurityWord"), QStringLiteral("outer")), Result::Ok);
        Result inner = Result::Unavailable;
        QString innerValue;
        QTimer::singleShot(0, this, [&] { inner = store.read(QStringLiteral("POP3Password"), &innerValue); });
        QString outerValue;
        QCOMPARE(store.read(QStringLiteral("SecurityWord"), &outerValue), Result::Ok);
        // The inner request ran inside the outer one's wait, so it has its answer.
        QCOMPARE(inner, Result::Ok);
        QCOMPARE(outerValue, QStringLiteral("outer"));
        QCOMPARE(innerValue, QStringLiteral("inner"));
        for (const char* key : {"POP3Password", "SecurityWord"})
            QCOMPARE(store.write(QString::fromLatin1(key), QString()), Result::Ok);
    }

    void anIdleHelperIsLetGo()
    {
        requireKeyring();
        KeyringClient client(helperProgram(), {}, {.replyMs = 8000, .idleMs = 200, .exitMs = 1000});
        const QString service = serviceName();
        QCOMPARE(client.read(service, QStringLiteral("SecurityWord"), nullptr), Result::NotFound);
        const qint64 first = client.helperPid();
        QVERIFY(first > 0);
        // Requests close together share one helper.
        QCOMPARE(client.read(service, QStringLiteral("POP3Password"), nullptr), Result::NotFound);
        QCOMPARE(client.helperPid(), first);
        QTRY_VERIFY_WITH_TIMEOUT(client.helperPid() == 0 && gone(first), 5000);
        // The next request starts a new one.
        QCOMPARE(client.read(service, QStringLiteral("SecurityWord"), nullptr), Result::NotFound);
        const qint64 second = client.helperPid();
        QVERIFY(second > 0 && second != first);
    }

    // At the client's end, the program's exit, or the program's death, the
    // helper ends too.
    void noHelperOutlivesTheProgram()
    {
        requireKeyring();
        for (const char* mode : {"return", "wait"}) {
            QProcess child;
            const qint64 helper = startChild(&child, mode);
            QVERIFY2(helper > 0, mode);
            if (QByteArray(mode) == "wait") {
                QVERIFY(!gone(helper));
                ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
            }
            QVERIFY(child.waitForFinished(10000));
            // A program that exits has ended its helper first; one killed
            // leaves it to see the end of its input.
            if (QByteArray(mode) == "return") QVERIFY(gone(helper));
            QTRY_VERIFY_WITH_TIMEOUT(gone(helper), 5000);
        }
    }

    void theClientEndsItsHelper()
    {
        requireKeyring();
        qint64 pid = 0;
        {
            KeyringClient client(helperProgram(), {}, {});
            QCOMPARE(client.read(serviceName(), QStringLiteral("SecurityWord"), nullptr), Result::NotFound);
            pid = client.helperPid();
            QVERIFY(pid > 0 && !gone(pid));
        }
        QVERIFY(gone(pid));
    }
};

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kChildMode)) return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestKeyringHelper test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_keyring_helper.moc"
