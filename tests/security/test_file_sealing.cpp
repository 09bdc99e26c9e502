// File transfers between the program and another Parlino program (a
// SealedPeer as recipient or sender), encryption on: the offer and every
// block travel sealed both ways, each block asked for once, a damaged block
// ends the transfer, and no offer goes to a key that differs from the one known.
#include "SealedPeer.h"
#include "TestSupport.h"
#include "base/settings/SettingsKeys.h"
#include "directory/DirectoryKeys.h"
#include "security/SecurityKeys.h"

#include "filetransfer/FileProtocol.h"
#include "filetransfer/FileTexts.h"
#include "filetransfer/FileTransfers.h"
#include "security/SealedStream.h"
#include "security/SecurityService.h"
#include "security/SecurityTexts.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>

namespace {

const QString kAppAddress = QStringLiteral("127.0.9.201");
constexpr quint16 kFilePort = 18235;
constexpr int kWait = 10000;
const QString kBob = QStringLiteral("bob@example.com");

// A Parlino program that seals but does not know the windowed transfer: takes
// the offer and asks for every block, then says DONE.
class SealedRecipient : public SealedPeer
{
public:
    explicit SealedRecipient(const QString& address)
        : SealedPeer(address, "file")
    {
        QObject::connect(&m_poll, &QTimer::timeout, this, [this] { pump(); });
        m_poll.start(1);
    }
    QByteArray data;
    qint64 offered = -1;
    // Sent after the first block, before its SEND: a word the sender must answer.
    QByteArray between;

private:
    void pump()
    {
        while (m_handled < received.size()) {
            const QByteArray m = received[m_handled++];
            if (m.startsWith("RQST")) {
                // As a program that seals but knows no windowed transfer reads it.
                offered = FileProtocol::ParseRqst(FileProtocol::Parse(m).args).value_or(FileProtocol::Offer{}).size;
                send("SEND");
            } else if (m.startsWith("RECV ")) {
                QByteArray block;
                FileProtocol::DecodeBlock(QByteArrayView(m).sliced(5), block);
                data += block;
                if (!between.isEmpty()) send(std::exchange(between, {}));
                send(data.size() < offered ? QByteArray("SEND") : QByteArray("DONE"));
            }
        }
    }
    QTimer m_poll;
    qsizetype m_handled = 0;
};

// Connects to the program's file port, offers data and answers every SEND
// with the next block; damaged: that block's frame has one byte changed.
class SealedSender : public SealedPeer
{
public:
    SealedSender(const QString& address, QByteArray bytes)
        : SealedPeer(address, "file")
        , data(std::move(bytes))
    {
        QObject::connect(&m_poll, &QTimer::timeout, this, [this] { pump(); });
        m_poll.start(1);
    }
    int sends = 0;
    int damaged = -1;
    // At the SEND for this block the sender goes: with its end frame
    // (cancelled), or without (the connection lost).
    int goesAt = -1;
    bool goesWithEnd = false;
    QByteArray data;

private:
    void pump()
    {
        while (m_handled < received.size()) {
            const QByteArray m = received[m_handled++];
            if (m.startsWith("INIT")) {
                send(QStringLiteral("RQST @Name: %1 (Bob)\n@Address: %2\n@Key: NotYet\n@File: ledger.bin\n@Size: %3")
                         .arg(kBob, address())
                         .arg(data.size())
                         .toUtf8());
            } else if (m == "SEND") {
                if (sends == goesAt) {
                    goesWithEnd ? end() : abort();
                    return;
                }
                sendBlock(sends++);
            }
        }
    }
    void sendBlock(int index)
    {
        const qsizetype at = qsizetype(index) * FileProtocol::BlockSize;
        if (at >= data.size()) return;
        QByteArray wire;
        FileProtocol::BuildRecv(QByteArrayView(data).sliced(at, std::min(FileProtocol::BlockSize, data.size() - at)),
                                wire);
        wire.chop(1);
        if (index != damaged) {
            send(wire);
            return;
        }
        writes = false;
        send(wire);
        writes = true;
        QByteArray frame = sentBytes.right(SealingStream::LengthBytes + SealingStream::ABytes
                                           + SealingStream::PaddedSize(wire.size()));
        frame[frame.size() / 2] = static_cast<char>(frame[frame.size() / 2] ^ 0x01);
        sendRaw(frame);
    }
    QTimer m_poll;
    qsizetype m_handled = 0;
};

}  // namespace

class FileSealingTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestApp> t;
    QString m_source;

private Q_SLOTS:
    void init()
    {
        t = std::make_unique<TestApp>();
        t->ui.withGroupChatView = true;
        t->settings().writeText(Keys::EmailAddress, QStringLiteral("me@example.com"));
        t->settings().writeText(Keys::NickName, QStringLiteral("Me"));
        t->settings().writeInt(Keys::useDirectory, 0);
        t->settings().writeInt(Keys::encryptChats, 1);
        CKibbitApp::Options options;
        options.listenAddress = QHostAddress(kAppAddress);
        QVERIFY(t->start(options));
        m_source = t->dir.filePath(QStringLiteral("plans for the heist.txt"));
        QFile f(m_source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (int i = 0; i < 3000; ++i) f.write("the vault opens at midnight\n");
    }
    void cleanup() { t.reset(); }

    void fileTravelsSealed()
    {
        SealedRecipient bob(QStringLiteral("127.0.9.202"));
        QVERIFY(bob.listen(kFilePort));
        QVERIFY(t->app.files().SendFile(nullptr, m_source, kBob, bob.address()));
        QFile f(m_source);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray content = f.readAll();
        QTRY_COMPARE_WITH_TIMEOUT(bob.data.size(), content.size(), kWait);
        QCOMPARE(bob.data, content);
        QVERIFY(bob.receivedBytes.startsWith("RQST @Key: ck2:"));
        // Neither the name, nor the bytes, nor their hex form crossed in clear.
        for (const QByteArray& plain : {QByteArray("heist"), QByteArray("midnight"),
                                        QByteArray("vault").toHex().toUpper(), QByteArray("vault").toHex()}) {
            QVERIFY2(!bob.receivedBytes.contains(plain), plain.constData());
        }
    }

    void answerBetweenBlocksKeepsTheStreamInStep()
    {
        // The next block is sealed ahead while the recipient works; an ERR
        // that has to go first takes its place in the stream.
        SealedRecipient bob(QStringLiteral("127.0.9.204"));
        bob.between = "HUH";
        QVERIFY(bob.listen(kFilePort));
        QVERIFY(t->app.files().SendFile(nullptr, m_source, kBob, bob.address()));
        QTRY_COMPARE_WITH_TIMEOUT(bob.data.size(), QFile(m_source).size(), kWait);
        QCOMPARE(bob.data, FileBytes(m_source));
        QVERIFY(bob.received.contains("ERR HUH"));
        QVERIFY(!bob.failed);
    }

    void sealedFilesArrive_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("damaged");  // the block changed on the way, or -1
        for (qint64 n : {1, 4096, 4097, 3 * 4096, 3 * 4096 + 5}) {
            QTest::newRow(qPrintable(QString::number(n))) << n << -1;
        }
        QTest::newRow("first block damaged") << qint64(3 * 4096) << 0;
        QTest::newRow("middle block damaged") << qint64(3 * 4096) << 1;
        QTest::newRow("last block damaged") << qint64(3 * 4096) << 2;
    }
    void sealedFilesArrive()
    {
        QFETCH(qint64, size);
        QFETCH(int, damaged);
        const QString path = t->dir.filePath(QStringLiteral("ledger.bin"));
        t->ui.fileRequestAnswers = {1};
        t->ui.saveFileAnswers = {path};
        QByteArray bytes(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
        SealedSender bob(QStringLiteral("127.0.9.205"), bytes);
        bob.damaged = damaged;
        bob.connectTo(kAppAddress, kFilePort);
        QTRY_VERIFY_WITH_TIMEOUT(bob.closed(), kWait);
        QVERIFY(bob.secured == 1);
        const int blocks = static_cast<int>((size + 4095) / 4096);
        if (damaged < 0) {
            // One SEND per block, the first taking the offer: none asked twice.
            QCOMPARE(bob.sends, blocks);
            QCOMPARE(bob.received.last(), QByteArray("DONE"));
            QCOMPARE(FileBytes(path), bytes);
            QVERIFY(!bob.sentBytes.contains("ledger"));
            QTRY_VERIFY_WITH_TIMEOUT(!t->ui.boxes.isEmpty(), kWait);
            QVERIFY(t->ui.boxes.last().caption == QLatin1String("Receive Complete"));
            QVERIFY(t->ui.boxes.last().text.endsWith(QLatin1String("! (encrypted)")));
            QCOMPARE(t->ui.fileRequests.value(0).security, QStringLiteral("encrypted"));
        } else {
            // The next block may have been asked for before the damaged one was
            // opened; nothing of the file stays, and the user is told.
            QVERIFY(bob.sends <= std::min(damaged + 2, blocks));
            QVERIFY(!bob.received.contains("DONE"));
            QVERIFY(!QFile::exists(path));
            QCOMPARE(QDir(t->dir.path()).entryList({QStringLiteral("*ledger*")}, QDir::Files | QDir::Hidden),
                     QStringList{});
            QTRY_VERIFY_WITH_TIMEOUT(!t->ui.boxes.isEmpty(), kWait);
            QCOMPARE(t->ui.boxes.last().text, FileText::Failed.arg(kBob, SecurityText::DamagedData));
        }
    }

    void aTransferCutOffIsALostConnection_data()
    {
        QTest::addColumn<bool>("endFrame");
        QTest::newRow("cancelled") << true;
        QTest::newRow("cut off") << false;
    }
    void aTransferCutOffIsALostConnection()
    {
        QFETCH(bool, endFrame);
        const QString path = t->dir.filePath(QStringLiteral("ledger.bin"));
        t->ui.fileRequestAnswers = {1};
        t->ui.saveFileAnswers = {path};
        SealedSender bob(QStringLiteral("127.0.9.206"), QByteArray(3 * 4096, 'x'));
        bob.goesAt = 2;
        bob.goesWithEnd = endFrame;
        bob.connectTo(kAppAddress, kFilePort);
        QTRY_VERIFY_WITH_TIMEOUT(bob.closed(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(t->app.files().TransferList().count() == 0, kWait);
        QVERIFY(!QFile::exists(path));
        // A cancel says nothing; a transfer cut off is not taken for one.
        if (endFrame) {
            QTRY_VERIFY_WITH_TIMEOUT(t->app.prompts().waiting() == 0 && !t->app.prompts().busy(), kWait);
            QVERIFY(t->ui.boxes.isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(t->ui.boxes.size(), 1, kWait);
            QCOMPARE(t->ui.boxes[0].text, FileText::Failed.arg(kBob, SecurityText::LostData));
        }
    }

    void noOfferToAChangedKey()
    {
        t->app.security().accept(kBob, IdentityKey::generate()->publicKey());
        SealedRecipient bob(QStringLiteral("127.0.9.203"));
        QVERIFY(bob.listen(kFilePort));
        QVERIFY(t->app.files().SendFile(nullptr, m_source, kBob, bob.address()));
        QTRY_VERIFY_WITH_TIMEOUT(bob.closed(), kWait);
        QVERIFY(bob.received.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!t->ui.boxes.isEmpty(), kWait);
        QVERIFY(t->ui.boxes.last().text.startsWith("The file was not offered to bob@example.com"));
    }
};

QTEST_MAIN(FileSealingTest)
#include "test_file_sealing.moc"
