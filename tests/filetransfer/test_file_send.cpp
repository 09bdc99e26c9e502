// The sending side against scripted recipients on loopback: the offer byte
// for byte, blocks of the boundary sizes in answer to SEND and never past
// the end, DONE and REGR with their notices, a recipient that cannot be
// reached, cancel, lies a recipient can tell, and sizes past 32 bits.
#include "FileTransferFixture.h"

#include "filetransfer/FileTexts.h"

namespace {

const QString kApp = QStringLiteral("127.0.3.20");
const QString kPeer = QStringLiteral("127.0.3.21");
const QString kBob = QStringLiteral("bob@example.com");

// A recipient driven by the test: greets with INIT and, unless told
// otherwise (takes = false: the test answers the offer and every block
// itself), takes the offer and asks for every block, then says DONE.
class ReceivingPeer : public ScriptedPeer
{
public:
    explicit ReceivingPeer(const QString& address)
        : ScriptedPeer(address)
    {
    }
    bool start()
    {
        if (!listen(kFilePort)) return false;
        QObject::connect(&m_poll, &QTimer::timeout, this, [this] { pump(); });
        m_poll.start(1);
        return true;
    }
    // The size the offer announced (from its last line).
    qint64 offeredSize() const
    {
        const QByteArray rqst = received.value(0);
        return rqst.mid(rqst.lastIndexOf("@Size: ") + 7).toLongLong();
    }

    bool takes = true;
    bool saysDone = true;
    QByteArray data;
    QList<int> blockSizes;

private:
    void pump()
    {
        while (m_handled < received.size()) {
            const QByteArray m = received[m_handled++];
            if (m.startsWith("RQST") && takes) {
                if (offeredSize() == 0 && saysDone) {
                    send("DONE");
                } else {
                    send("SEND");
                }
            } else if (m.startsWith("RECV ")) {
                QByteArray block;
                FileProtocol::DecodeBlock(QByteArrayView(m).sliced(5), block);
                blockSizes << static_cast<int>(block.size());
                data += block;
                // A test that takes nothing itself answers every block itself.
                if (!takes) continue;
                if (data.size() < offeredSize()) {
                    send("SEND");
                } else if (saysDone) {
                    send("DONE");
                }
            }
        }
    }
    QTimer m_poll;
    qsizetype m_handled = 0;
};

}  // namespace

class FileSendTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<FileFixture> f;

    QString source(const QString& name, const QByteArray& bytes)
    {
        const QString path = f->path(name);
        return WriteFile(path, bytes) ? path : QString();
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<FileFixture>(kApp);
        QVERIFY(f->ok);
    }
    void cleanup() { f.reset(); }

    void blocksDoNotWaitForAnAcknowledgement()
    {
        // The option taken before the socket is connected is lost: it must be
        // set once the connection stands.
        ReceivingPeer peer(kPeer);
        peer.takes = false;
        QVERIFY(peer.start());
        const QString path = source(QStringLiteral("a.txt"), Pattern(10));
        QVERIFY(f->files().SendFile(nullptr, path, kBob, kPeer));
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 1, kWait);
        CFileSocket* c = f->files().TransferList().at(0);
        QVERIFY(c && c->socket());
        QCOMPARE(c->socket()->socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
        // The offer waits for the recipient's user as long as it takes; the
        // system probes the quiet connection meanwhile.
        QCOMPARE(c->socket()->socketOption(QAbstractSocket::KeepAliveOption).toInt(), 1);
    }

    void filesGoOutInBlocks_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<int>>("blocks");
        QTest::newRow("empty") << qint64(0) << QList<int>{};
        QTest::newRow("one byte") << qint64(1) << QList<int>{1};
        QTest::newRow("4096") << qint64(4096) << QList<int>{4096};
        QTest::newRow("4097") << qint64(4097) << QList<int>{4096, 1};
        QTest::newRow("3 x 4096") << qint64(3 * 4096) << QList<int>{4096, 4096, 4096};
    }
    void filesGoOutInBlocks()
    {
        QFETCH(qint64, size);
        QFETCH(QList<int>, blocks);
        ReceivingPeer peer(kPeer);
        QVERIFY(peer.start());
        const QByteArray bytes = Pattern(size);
        const QString path = source(QStringLiteral("My File.txt"), bytes);
        QVERIFY(f->files().SendFile(nullptr, path, kBob, kPeer));
        QCOMPARE(f->transfers(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(),
                                  QStringList{QStringLiteral("Send Complete|The file \"My File.txt\" was successfully "
                                                             "sent to \"bob@example.com\"!")},
                                  kWait);
        QCOMPARE(peer.received.value(0),
                 QStringLiteral("RQST @Name: me@example.com (Me)\n@Address: %1\n@Key: NotYet\n@File: My File.txt\n"
                                "@Size: %2")
                     .arg(kApp)
                     .arg(size)
                     .toUtf8());
        QCOMPARE(peer.blockSizes, blocks);
        QCOMPARE(peer.data, bytes);
        // Every block has "RECV ", 2n upper-case digits.
        for (int i = 1; i < peer.received.size(); ++i) {
            QCOMPARE(peer.received[i].size(), 5 + 2 * blocks[i - 1]);
        }
        // A SEND past the end gets nothing: the connection stays until the
        // recipient closes it.
        QCOMPARE(f->transfers(), 1);
        if (size > 0) {
            QCOMPARE(f->ui().progressWindows.size(), size_t(1));
            const auto& w = *f->ui().progressWindows[0];
            QVERIFY(w.sending);
            QCOMPARE(w.fileName, QStringLiteral("My File.txt"));
            QCOMPARE(w.peer, kBob);
            QCOMPARE(w.percents.last(), 100);
            QVERIFY(w.released);
        } else {
            QVERIFY(f->ui().progressWindows.empty());
        }
        peer.close();
        QTRY_COMPARE_WITH_TIMEOUT(f->transfers(), 0, kWait);
        QCOMPARE(f->boxes().size(), 1);
    }

    void nothingIsSentPastTheEnd()
    {
        ReceivingPeer peer(kPeer);
        peer.saysDone = false;
        QVERIFY(peer.start());
        const QString path = source(QStringLiteral("a.bin"), Pattern(4096));
        QVERIFY(f->files().SendFile(nullptr, path, kBob, kPeer));
        QTRY_COMPARE_WITH_TIMEOUT(peer.blockSizes, QList<int>{4096}, kWait);
        peer.send("SEND");
        peer.send("SEND");
        QTest::qWait(100);
        QCOMPARE(peer.received.size(), 2);
        QCOMPARE(f->transfers(), 1);
    }

    void refusalIsReported()
    {
        ReceivingPeer peer(kPeer);
        peer.takes = false;
        QVERIFY(peer.start());
        QVERIFY(f->files().SendFile(nullptr, source(QStringLiteral("a.txt"), "abc"), kBob, kPeer));
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 1, kWait);
        peer.send("REGR bob@example.com and more");
        QTRY_COMPARE_WITH_TIMEOUT(
            f->boxes(),
            QStringList{QStringLiteral("File Refused|Sorry, \"bob@example.com\" does not want to accept this file!")},
            kWait);
        QVERIFY(f->ui().progressWindows.empty());
        peer.close();
        QTRY_COMPARE_WITH_TIMEOUT(f->transfers(), 0, kWait);
    }

    void anUnreachableRecipientIsReported()
    {
        // Nobody listens there.
        QVERIFY(
            f->files().SendFile(nullptr, source(QStringLiteral("a.txt"), "abc"), kBob, QStringLiteral("127.0.3.22")));
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(),
                                  QStringList{QStringLiteral("Parlino|The connection with \"bob@example.com\" at "
                                                             "address 127.0.3.22 could not be made!")},
                                  kWait);
        QCOMPARE(f->transfers(), 0);
    }

    void cancelClosesBothEnds()
    {
        ReceivingPeer peer(kPeer);
        peer.takes = false;
        QVERIFY(peer.start());
        QVERIFY(f->files().SendFile(nullptr, source(QStringLiteral("a.bin"), Pattern(3 * 4096)), kBob, kPeer));
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 1, kWait);
        peer.send("SEND");
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 2, kWait);
        QCOMPARE(f->ui().progressWindows.size(), size_t(1));
        CFileSocket* c = f->ui().progressWindows[0]->connection;
        QVERIFY(c);
        c->Cancel();
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
        QCOMPARE(f->transfers(), 0);
        QVERIFY(f->ui().progressWindows[0]->released);
        QTest::qWait(50);
        QVERIFY(f->boxes().isEmpty());
    }

    void lyingRecipientsFailTheTransfer_data()
    {
        QTest::addColumn<QByteArray>("lie");
        QTest::newRow("a block to the sender") << QByteArray("RECV 41");
        QTest::newRow("done before the end") << QByteArray("DONE");
        QTest::newRow("empty message") << QByteArray();
    }
    void lyingRecipientsFailTheTransfer()
    {
        QFETCH(QByteArray, lie);
        ReceivingPeer peer(kPeer);
        peer.takes = false;
        QVERIFY(peer.start());
        QVERIFY(f->files().SendFile(nullptr, source(QStringLiteral("a.bin"), Pattern(3 * 4096)), kBob, kPeer));
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 1, kWait);
        peer.send("SEND");
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 2, kWait);
        peer.send(lie);
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(
            f->boxes(),
            QStringList{QStringLiteral(
                "File Error|The file transfer with \"bob@example.com\" failed: the data was not valid.")},
            kWait);
        QCOMPARE(f->transfers(), 0);
    }

    void errAndUnknownCommandsAreShown()
    {
        ReceivingPeer peer(kPeer);
        peer.takes = false;
        QVERIFY(peer.start());
        QVERIFY(f->files().SendFile(nullptr, source(QStringLiteral("a.txt"), "abc"), kBob, kPeer));
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 1, kWait);
        peer.send("WHAT now");
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.value(1), QByteArray("ERR WHAT"), kWait);
        peer.send("ERR no room");
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(),
                                  QStringList({QStringLiteral("File Error|Unrecognized command: WHAT"),
                                               QStringLiteral("File Error|no room")}),
                                  kWait);
        QCOMPARE(f->transfers(), 1);
    }

    void sizesPast32BitsAreOffered()
    {
        ReceivingPeer peer(kPeer);
        peer.takes = false;
        QVERIFY(peer.start());
        // Sparse: no disk is used for the hole.
        const QString path = f->path(QStringLiteral("disk.img"));
        {
            QFile big(path);
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(5'000'000'000));
        }
        QVERIFY(f->files().SendFile(nullptr, path, kBob, kPeer));
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 1, kWait);
        QCOMPARE(peer.offeredSize(), qint64(5'000'000'000));
    }

    void unreadableFilesAreReported()
    {
        QVERIFY(!f->files().SendFile(nullptr, f->path(QStringLiteral("gone.txt")), kBob, kPeer));
        QVERIFY(!f->files().SendFile(nullptr, f->t->dir.path(), kBob, kPeer));
        QCOMPARE(f->boxes().size(), 2);
        QVERIFY(f->boxes()[0].startsWith(QStringLiteral("Parlino|\"%1\" could not be opened for sending.\n")
                                             .arg(f->path(QStringLiteral("gone.txt")))));
        QCOMPARE(f->boxes()[1], QStringLiteral("Parlino|\"%1\" could not be opened for sending.\nIt is a folder or a "
                                               "device, not a file.")
                                    .arg(f->t->dir.path()));
        QCOMPARE(f->transfers(), 0);
    }

    void stalledRecipientsAreClosed()
    {
        // A recipient that took the offer and then says nothing is closed at
        // the idle time; one whose user is still deciding about the offer is
        // waited for, however long that takes.
        f->files().setIdleTimeoutMs(300);
        ReceivingPeer deciding(kPeer);
        deciding.takes = false;
        QVERIFY(deciding.start());
        QVERIFY(f->files().SendFile(nullptr, source(QStringLiteral("a.txt"), "abc"), kBob, kPeer));
        QTRY_COMPARE_WITH_TIMEOUT(deciding.received.size(), 1, kWait);

        const QString stallsAddress = QStringLiteral("127.0.3.22");
        ReceivingPeer stalls(stallsAddress);
        stalls.takes = false;
        QVERIFY(stalls.start());
        QVERIFY(f->files().SendFile(nullptr, source(QStringLiteral("b.txt"), "def"), kBob, stallsAddress));
        QTRY_COMPARE_WITH_TIMEOUT(stalls.received.size(), 1, kWait);
        stalls.send("SEND");
        QTRY_VERIFY_WITH_TIMEOUT(stalls.closed(), kWait);
        QCOMPARE(stalls.data, QByteArray("def"));

        // Offered before the other one stalled: waited longer than the idle time.
        QVERIFY(!deciding.closed());
        QCOMPARE(f->transfers(), 1);
        deciding.send("SEND");
        QTRY_COMPARE_WITH_TIMEOUT(deciding.data, QByteArray("abc"), kWait);
        deciding.send("DONE");
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(),
                                  QStringList{QStringLiteral("Send Complete|The file \"a.txt\" was successfully sent "
                                                             "to \"bob@example.com\"!")},
                                  kWait);
    }
};

QTEST_MAIN(FileSendTest)
#include "test_file_send.moc"
