// The start-up of a real program on a private X display: a start-up box
// leaves every service running; closing the main window while the keyring
// keeps start-up waiting ends the run through the normal shutdown and makes
// no new key; and three starts, with the keyring, without it and with it
// again, show one security key throughout (a scripted peer reads it off the
// chat port's handshake). Addresses 127.0.6.110-119.
#include "DesktopSession.h"
#include "PrivateKeyring.h"

#include "security/IdentityKey.h"
#include "security/SecureLink.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <csignal>
#include <memory>

namespace {

const QString kProgram = BinDir() + QStringLiteral("/parlino");
constexpr int kStartMs = 30000;

// Connects to the chat port and reads the greeting: true once INIT came.
bool chatPortGreets(const QString& address, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QTcpSocket s;
        s.connectToHost(address, 18234);
        if (s.waitForConnected(1000)) {
            QByteArray got;
            while (t.elapsed() < ms && !got.contains('\0')) {
                if (s.waitForReadyRead(200)) got += s.readAll();
                if (s.state() != QAbstractSocket::ConnectedState) break;
            }
            if (got.startsWith("INIT")) return true;
        }
        QTest::qWait(100);
    }
    return false;
}

// The key the program proves on its chat port (empty: it greets plain, or
// did not answer). A peer of its own asks as a Parlino program would, takes
// the proof and goes.
QByteArray keyOnChatPort(const QString& address)
{
    std::shared_ptr<const IdentityKey> key = IdentityKey::generate();
    SecureLink link;
    QTcpSocket socket;
    link.setWriter([&socket](QByteArrayView bytes) {
        socket.write(bytes.data(), bytes.size());
        return true;
    });
    link.startConnecting(key, "chat");
    socket.connectToHost(address, 18234);
    if (!socket.waitForConnected(5000)) return {};
    QElapsedTimer t;
    t.start();
    bool asked = false;
    while (t.elapsed() < 10000 && socket.state() == QAbstractSocket::ConnectedState) {
        if (socket.waitForReadyRead(100)) link.feed(socket.readAll());
        QByteArray message;
        const SecureLink::Status status = link.next(message);
        if (status == SecureLink::Status::Secured) {
            const QByteArray proved = link.peerIdentity();
            socket.abort();
            return proved;
        }
        if (link.state() == SecureLink::State::Plain || link.state() == SecureLink::State::Failed) break;
        if (link.state() == SecureLink::State::OfferReceived && !asked) {
            asked = true;
            link.send("RQST @Name: key-reader@example.org (Reader)\n@Address: 127.0.6.119:18234\n@Key: NotYet");
            socket.flush();
        }
    }
    socket.abort();
    return {};
}

int settingsInt(const ProgramRun& run, const char* key, int fallback)
{
    QSettings s(run.settingsFile(), QSettings::IniFormat);
    return s.value(QStringLiteral("Version 1.0/") + QLatin1String(key), fallback).toInt();
}

}  // namespace

class TestStartupE2e : public QObject
{
    Q_OBJECT
    DesktopSession m_session;

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        if (!m_session.start(&why)) QSKIP(qPrintable(why));
    }

    void aStartupBoxLeavesTheServicesRunning()
    {
        // A directory server of the test's own: its datagram shows the
        // registration went out.
        QUdpSocket directory;
        QVERIFY(directory.bind(QHostAddress(QStringLiteral("127.0.6.111")), 18236));
        // A first start without a keyring: the program tells where its new
        // key went, in a box nobody closes.
        ProgramRun run(m_session, QStringLiteral("fresh"));
        run.removeKeyFile();
        run.writeSettings({{"EmailAddress", "fresh@example.org"},
                           {"NickName", "Fresh"},
                           {"useDirectory", "1"},
                           {"directoryServerV2", "127.0.6.111"},
                           {"directoryServerPortV2", "18236"}});
        QVERIFY(run.start(kProgram, {QStringLiteral("--listen-address"), QStringLiteral("127.0.6.110")}));
        const QString box = m_session.waitForWindow(QStringLiteral("^Parlino$"), kStartMs);
        QVERIFY2(!box.isEmpty(), "no box about the new key");
        // While it is up, the chat port answers and the directory heard of us.
        QVERIFY2(chatPortGreets(QStringLiteral("127.0.6.110"), 10000), "the chat port does not answer");
        QTRY_VERIFY_WITH_TIMEOUT(directory.hasPendingDatagrams(), 10000);
        QVERIFY(!m_session.windowTitle(box).isEmpty());
        QVERIFY(QFile::exists(run.keyFile()));
        QVERIFY(m_session.key(box, QStringLiteral("Return")));
        QVERIFY(m_session.waitForNoWindow(QStringLiteral("^Parlino$")));
        QVERIFY(run.terminate());
    }

    void closingTheWindowWhileTheKeyringWaitsEndsTheRun()
    {
        // A keyring helper that never answers, as behind a keyring prompt
        // nobody answers: start-up waits for it (up to 8 s).
        QTemporaryDir modules;
        const QString marker = modules.filePath(QStringLiteral("asked"));
        const QString helper = modules.filePath(QStringLiteral("parlino-keyring"));
        {
            QFile f(helper);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QStringLiteral("#!/bin/sh\ntouch '%1'\nexec sleep 60\n").arg(marker).toUtf8());
        }
        QVERIFY(QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ProgramRun run(m_session, QStringLiteral("waits"));
        // The key is in the keyring, as its public half recorded in the settings says.
        run.removeKeyFile();
        auto key = IdentityKey::generate();
        run.writeSettings(
            {{"EmailAddress", "waits@example.org"},
             {"useDirectory", "0"},
             {"IdentityPublicKey", QString::fromLatin1(key->publicKey().toBase64(QByteArray::Base64UrlEncoding
                                                                                 | QByteArray::OmitTrailingEquals))}});
        run.setEnvironment(QStringLiteral("PARLINO_MODULE_DIR"), modules.path());
        QVERIFY(run.start(kProgram, {QStringLiteral("--listen-address"), QStringLiteral("127.0.6.112")}));
        const QString window = m_session.waitForWindow(QStringLiteral("^Untitled - Parlino$"), kStartMs);
        QVERIFY2(!window.isEmpty(), "no main window");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 10000);
        // The user gives up waiting: File > Exit, as the close box does.
        QVERIFY(m_session.key(window, QStringLiteral("alt+f")));
        QVERIFY(m_session.key(window, QStringLiteral("x")));
        // The run ends by itself, through the normal shutdown (the cached
        // settings are written), with no new key made.
        QVERIFY2(run.process().waitForFinished(20000), "the program runs on without its window");
        QCOMPARE(run.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process().exitCode(), 0);
        QCOMPARE(settingsInt(run, "requestLoop", -1), 1);
        QVERIFY(!QFile::exists(run.keyFile()));
    }

    void threeStartsShowOneKey()
    {
        PrivateKeyring keyring;
        QString why;
        if (!keyring.start(&why)) QSKIP(qPrintable(why));
        ProgramRun run(m_session, QStringLiteral("desk"));
        run.removeKeyFile();
        run.writeSettings({{"EmailAddress", "desk@example.org"}, {"NickName", "Desk"}, {"useDirectory", "0"}});
        const QString address = QStringLiteral("127.0.6.113");
        const QStringList args{QStringLiteral("--listen-address"), address};
        QList<QByteArray> keys;
        for (const bool withKeyring : {true, false, true}) {
            run.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                               withKeyring ? keyring.address() : QStringLiteral("unix:path=/nonexistent/parlino-e2e"));
            QVERIFY(run.start(kProgram, args));
            QVERIFY2(chatPortGreets(address, kStartMs), "the chat port does not answer");
            keys << keyOnChatPort(address);
            if (!withKeyring) {
                // The user is told the key is locked away; no new one is made.
                QVERIFY(!m_session.waitForWindow(QStringLiteral("^Parlino$"), 10000).isEmpty());
                QVERIFY(!QFile::exists(run.keyFile()));
            }
            QVERIFY(run.terminate());
        }
        QCOMPARE(keys[0].size(), IdentityKey::PublicKeyBytes);
        // The same key with the keyring; without it the chats go plain, with no key of another.
        QCOMPARE(keys[2], keys[0]);
        QVERIFY(keys[1].isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestStartupE2e)
#include "test_startup_e2e.moc"
