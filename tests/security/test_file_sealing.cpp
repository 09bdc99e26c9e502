// File transfers between the program and another Parlino program (a
// SealedPeer as recipient), encryption on: the offer and every block travel
// sealed, and no offer goes to a key that differs from the one known.
#include "SealedPeer.h"
#include "TestSupport.h"

#include "base/SettingsKeys.h"
#include "filetransfer/FileProtocol.h"
#include "filetransfer/FileTransfers.h"
#include "security/SecurityService.h"

#include <QFile>
#include <QTest>
#include <QTimer>

namespace {

const QString kAppAddress = QStringLiteral("127.0.9.201");
constexpr quint16 kFilePort = 18235;
constexpr int kWait = 10000;
const QString kBob = QStringLiteral("bob@example.com");

// Takes the offer and asks for every block, then says DONE.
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

private:
    void pump()
    {
        while (m_handled < received.size()) {
            const QByteArray m = received[m_handled++];
            if (m.startsWith("RQST")) {
                offered = m.mid(m.lastIndexOf("@Size: ") + 7).toLongLong();
                send("SEND");
            } else if (m.startsWith("RECV ")) {
                QByteArray block;
                FileProtocol::DecodeBlock(QByteArrayView(m).sliced(5), block);
                data += block;
                send(data.size() < offered ? QByteArray("SEND") : QByteArray("DONE"));
            }
        }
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
        QVERIFY(bob.receivedBytes.startsWith("RQST @Key: ck1:"));
        // Neither the name, nor the bytes, nor their hex form crossed in clear.
        for (const QByteArray& plain : {QByteArray("heist"), QByteArray("midnight"),
                                        QByteArray("vault").toHex().toUpper(), QByteArray("vault").toHex()}) {
            QVERIFY2(!bob.receivedBytes.contains(plain), plain.constData());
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
