// The receiving side against scripted senders on loopback: whole files of
// the boundary sizes, split and merged messages, the three refusals, cancel
// from either end, the sender leaving while the user is asked, every lie a
// sender can tell (a block before it is asked for among them), garbage from
// one address, a full disk, stalled senders, the offered name made safe, and
// an existing file surviving every transfer that fails.
#include "FileTransferFixture.h"

#include "filetransfer/FileTexts.h"

#include <QElapsedTimer>

#include <sys/resource.h>

#include <csignal>

namespace {

const QString kApp = QStringLiteral("127.0.3.1");
const QString kPeer = QStringLiteral("127.0.3.2");
const QString kBob = QStringLiteral("bob@example.com");
const QString kInvalid = QStringLiteral("File Error|The file transfer with \"%1\" failed: the data was not valid.");

// A sender driven by the test: offers a file and, unless told otherwise,
// answers each SEND with the next block.
class SendingPeer : public ScriptedPeer
{
public:
    SendingPeer(const QString& address, QByteArray bytes)
        : ScriptedPeer(address)
        , data(std::move(bytes))
    {
    }
    // Connects and waits for the INIT.
    bool open()
    {
        connectTo(kApp, kFilePort);
        QObject::connect(socket(), &QIODevice::readyRead, this, [this] { pump(); });
        return QTest::qWaitFor([this] { return !received.isEmpty(); }, kWait) && received[0] == "INIT";
    }
    bool offer(const QString& name, qint64 size, const QString& nick = QStringLiteral("Bob"))
    {
        if (!open()) return false;
        send(Rqst(kBob, nick, name, size));
        return true;
    }
    void sendNextBlock()
    {
        const qsizetype n = std::min<qsizetype>(FileProtocol::BlockSize, data.size() - sent);
        if (n <= 0) return;
        send(Recv(QByteArrayView(data).sliced(sent, n)));
        sent += n;
    }
    int count(const QByteArray& message) const { return static_cast<int>(received.count(message)); }

    QByteArray data;
    qsizetype sent = 0;
    bool autoBlocks = true;

private:
    void pump()
    {
        while (handled < received.size()) {
            if (received[handled++] == "SEND" && autoBlocks) sendNextBlock();
        }
    }
    qsizetype handled = 0;
};

}  // namespace

class FileReceiveTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<FileFixture> f;
    QString folder;

    // The user takes the offer into path.
    void accept(const QString& path)
    {
        f->ui().fileRequestAnswers = {1};
        f->ui().saveFileAnswers = {path};
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<FileFixture>(kApp);
        QVERIFY(f->ok);
        folder = f->path(QStringLiteral("inbox"));
        QVERIFY(QDir().mkpath(folder));
    }
    void cleanup() { f.reset(); }

    void wholeFilesArrive_data()
    {
        QTest::addColumn<qint64>("size");
        for (qint64 n : {0, 1, 4095, 4096, 4097, 8192, 3 * 4096 + 5, 100'000}) {
            QTest::newRow(qPrintable(QString::number(n))) << n;
        }
    }
    void wholeFilesArrive()
    {
        QFETCH(qint64, size);
        const QString path = folder + QStringLiteral("/notes.bin");
        accept(path);
        SendingPeer peer(kPeer, Pattern(size));
        QVERIFY(peer.offer(QStringLiteral("notes.bin"), size));
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);

        QCOMPARE(f->ui().fileRequests.size(), 1);
        QCOMPARE(f->ui().fileRequests[0].id, kBob);
        QCOMPARE(f->ui().fileRequests[0].fileName, QStringLiteral("notes.bin"));
        QCOMPARE(f->ui().fileRequests[0].size, size);
        QCOMPARE(f->ui().saveFileSuggestions, QStringList{QStringLiteral("notes.bin")});
        QCOMPARE(f->player.played, QStringList{QStringLiteral("<beep>")});
        // One SEND per block (the first takes the offer); DONE right after the last.
        const int blocks = static_cast<int>((size + 4095) / 4096);
        QCOMPARE(peer.count("SEND"), blocks);
        QCOMPARE(peer.received.last(), QByteArray("DONE"));
        QCOMPARE(peer.received.size(), blocks + 2);
        QCOMPARE(FileBytes(path), peer.data);
        QCOMPARE(FilesIn(folder), QStringList{QStringLiteral("notes.bin")});
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(),
                                  QStringList{QStringLiteral("Receive Complete|The file \"notes.bin\" was successfully "
                                                             "received from \"bob@example.com\"!")},
                                  kWait);
        QCOMPARE(f->transfers(), 0);
        if (size == 0) {
            QVERIFY(f->ui().progressWindows.empty());
        } else {
            QCOMPARE(f->ui().progressWindows.size(), size_t(1));
            const auto& w = *f->ui().progressWindows[0];
            QVERIFY(!w.sending);
            QCOMPARE(w.fileName, QStringLiteral("notes.bin"));
            QCOMPARE(w.peer, kBob);
            QCOMPARE(w.percents.last(), 100);
            QVERIFY(w.released);
        }
    }

    void splitAndMergedMessagesAreHandledWhole()
    {
        const QString path = folder + QStringLiteral("/three.bin");
        accept(path);
        SendingPeer peer(kPeer, Pattern(3 * 4096));
        peer.autoBlocks = false;
        QVERIFY(peer.open());
        // The offer a few bytes at a time.
        QByteArray rqst = Rqst(kBob, QStringLiteral("Bob"), QStringLiteral("three.bin"), 3 * 4096);
        rqst.append('\0');
        for (qsizetype i = 0; i < rqst.size(); i += 7) {
            peer.sendRaw(rqst.mid(i, 7));
            QTest::qWait(2);
        }
        QTRY_COMPARE_WITH_TIMEOUT(peer.count("SEND"), 1, kWait);
        // Two blocks in one write: both are taken, each answered.
        QByteArray two = Recv(QByteArrayView(peer.data).first(4096)) + '\0';
        two += Recv(QByteArrayView(peer.data).sliced(4096, 4096)) + '\0';
        peer.sendRaw(two);
        QTRY_COMPARE_WITH_TIMEOUT(peer.count("SEND"), 3, kWait);
        // The last one split in two.
        const QByteArray last = Recv(QByteArrayView(peer.data).sliced(8192)) + '\0';
        peer.sendRaw(last.first(3000));
        QTest::qWait(20);
        QCOMPARE(peer.count("DONE"), 0);
        peer.sendRaw(last.sliced(3000));
        QTRY_COMPARE_WITH_TIMEOUT(peer.count("DONE"), 1, kWait);
        QCOMPARE(FileBytes(path), peer.data);
    }

    void offersAreRefused_data()
    {
        QTest::addColumn<bool>("doNotDisturb");
        QTest::addColumn<bool>("sounds");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<int>("dialogs");
        QTest::newRow("no") << false << true << QList<int>{2} << 1;
        QTest::newRow("no, sounds off") << false << false << QList<int>{2} << 1;
        QTest::newRow("save as cancelled") << false << true << QList<int>{1} << 1;
        QTest::newRow("do not disturb") << true << true << QList<int>{1} << 0;
    }
    void offersAreRefused()
    {
        QFETCH(bool, doNotDisturb);
        QFETCH(bool, sounds);
        QFETCH(QList<int>, answers);
        QFETCH(int, dialogs);
        f->flags.doNotDisturb = doNotDisturb ? 1 : 0;
        f->flags.soundsOn = sounds ? 1 : 0;
        f->ui().fileRequestAnswers.assign(answers.begin(), answers.end());
        SendingPeer peer(kPeer, Pattern(10));
        QVERIFY(peer.offer(QStringLiteral("a.txt"), 10));
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
        QCOMPARE(peer.received, (QList<QByteArray>{"INIT", "REGR me@example.com"}));
        QCOMPARE(f->ui().fileRequests.size(), dialogs);
        QCOMPARE(f->player.played, dialogs && sounds ? QStringList{QStringLiteral("<beep>")} : QStringList());
        QVERIFY(f->boxes().isEmpty());
        QVERIFY(f->groupLines.isEmpty());
        QVERIFY(FilesIn(folder).isEmpty());
        QCOMPARE(f->transfers(), 0);
    }

    void senderLeavingEndsTheRequestDialog()
    {
        SendingPeer peer(kPeer, Pattern(10));
        f->ui().fileRequestWaitsForEnd = true;
        f->ui().onFileRequest = [&](FileOffer&) { peer.close(); };
        QVERIFY(peer.offer(QStringLiteral("a.txt"), 10));
        QTRY_COMPARE_WITH_TIMEOUT(f->transfers(), 0, kWait);
        QCOMPARE(f->ui().fileRequests.size(), 1);
        QCOMPARE(peer.received, QList<QByteArray>{"INIT"});
        QVERIFY(f->ui().saveFileSuggestions.isEmpty());
        QVERIFY(f->boxes().isEmpty());
    }

    void cancelOnEitherEndLeavesWhatWasThere_data()
    {
        QTest::addColumn<bool>("recipientCancels");
        QTest::addColumn<bool>("existing");
        QTest::newRow("recipient cancels") << true << false;
        QTest::newRow("recipient cancels, file there") << true << true;
        QTest::newRow("sender closes") << false << false;
        QTest::newRow("sender closes, file there") << false << true;
    }
    void cancelOnEitherEndLeavesWhatWasThere()
    {
        QFETCH(bool, recipientCancels);
        QFETCH(bool, existing);
        const QString path = folder + QStringLiteral("/big.bin");
        if (existing) QVERIFY(WriteFile(path, "precious"));
        accept(path);
        SendingPeer peer(kPeer, Pattern(5 * 4096));
        peer.autoBlocks = false;
        QVERIFY(peer.offer(QStringLiteral("big.bin"), 5 * 4096));
        QTRY_COMPARE_WITH_TIMEOUT(peer.count("SEND"), 1, kWait);
        peer.sendNextBlock();
        QTRY_COMPARE_WITH_TIMEOUT(peer.count("SEND"), 2, kWait);
        QCOMPARE(f->ui().progressWindows.size(), size_t(1));
        if (recipientCancels) {
            CFileSocket* c = f->ui().progressWindows[0]->connection;
            QVERIFY(c);
            c->Cancel();
            QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
        } else {
            peer.close();
        }
        QTRY_COMPARE_WITH_TIMEOUT(f->transfers(), 0, kWait);
        QVERIFY(f->ui().progressWindows[0]->released);
        QCOMPARE(FilesIn(folder), existing ? QStringList{QStringLiteral("big.bin")} : QStringList());
        if (existing) QCOMPARE(FileBytes(path), QByteArray("precious"));
        QTest::qWait(50);
        QVERIFY(f->boxes().isEmpty());
    }

    void lyingSendersFailTheTransfer_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QByteArray>("lie");
        QTest::addColumn<QString>("who");
        QTest::newRow("block before the offer") << false << Recv("ab") << kPeer;
        QTest::newRow("empty message") << false << QByteArray() << kPeer;
        QTest::newRow("negative size") << false << Rqst(kBob, "Bob", "a.txt", -5) << kPeer;
        QTest::newRow("more bytes than offered") << true << Recv("abcdefghijk") << kBob;
        QTest::newRow("odd number of digits") << true << QByteArray("RECV ABC") << kBob;
        QTest::newRow("lower-case digits") << true << QByteArray("RECV ab") << kBob;
        QTest::newRow("not a digit") << true << QByteArray("RECV 0G") << kBob;
        QTest::newRow("empty block") << true << QByteArray("RECV") << kBob;
        QTest::newRow("empty message while receiving") << true << QByteArray() << kBob;
        QTest::newRow("longer than a block") << true << QByteArray("RECV ") + QByteArray(8194, '0') << kBob;
    }
    void lyingSendersFailTheTransfer()
    {
        QFETCH(bool, accepted);
        QFETCH(QByteArray, lie);
        QFETCH(QString, who);
        const QString path = folder + QStringLiteral("/a.txt");
        QVERIFY(WriteFile(path, "precious"));
        accept(path);
        SendingPeer peer(kPeer, Pattern(10));
        peer.autoBlocks = false;
        if (accepted) {
            QVERIFY(peer.offer(QStringLiteral("a.txt"), 10));
            QTRY_COMPARE_WITH_TIMEOUT(peer.count("SEND"), 1, kWait);
        } else {
            QVERIFY(peer.open());
        }
        peer.send(lie);
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(), QStringList{kInvalid.arg(who)}, kWait);
        QCOMPARE(f->transfers(), 0);
        QCOMPARE(FilesIn(folder), QStringList{QStringLiteral("a.txt")});
        QCOMPARE(FileBytes(path), QByteArray("precious"));
    }

    void aBlockBeforeTheFileExistsEndsTheTransfer()
    {
        // The sender does not wait to be asked: its first block comes while
        // "File Request!" is still open.
        const QString path = folder + QStringLiteral("/early.bin");
        accept(path);
        SendingPeer peer(kPeer, Pattern(10));
        peer.autoBlocks = false;
        f->ui().onFileRequest = [&](FileOffer&) {
            peer.sendNextBlock();
            CFileSocket* c = f->files().TransferList().at(0);
            QVERIFY(c && c->socket());
            QTRY_VERIFY_WITH_TIMEOUT(c->socket()->bytesAvailable() > 0, kWait);
        };
        QVERIFY(peer.offer(QStringLiteral("early.bin"), 10));
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(), QStringList{kInvalid.arg(kBob)}, kWait);
        // Nothing was asked for, nothing is kept.
        QCOMPARE(peer.count("SEND"), 0);
        QCOMPARE(peer.count("DONE"), 0);
        QVERIFY(FilesIn(folder).isEmpty());
        QCOMPARE(f->transfers(), 0);
    }

    void garbageFromOneAddressLeavesAFewBoxes()
    {
        // Forty connections from one address, each sending a word nobody knows
        // and then an empty message, while the user reads the first box.
        constexpr int kConnections = 40;
        int closed = 0;
        bool first = true;
        auto garbage = [&] {
            ScriptedPeer peer(kPeer);
            peer.connectTo(kApp, kFilePort);
            if (!QTest::qWaitFor([&] { return !peer.received.isEmpty(); }, kWait)) return;
            peer.sendRaw(QByteArray("JUNK\0\0", 6));
            if (QTest::qWaitFor([&] { return peer.closed(); }, kWait)) ++closed;
        };
        f->ui().onBox = [&](const ScriptedBox&) {
            if (!std::exchange(first, false)) return;
            for (int i = 1; i < kConnections; ++i) garbage();
        };
        garbage();
        QTRY_COMPARE_WITH_TIMEOUT(closed, kConnections, kWait * 4);
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes().size(), 3, kWait);
        QTest::qWait(100);
        // The first failure shown, the next one waiting as it is, and one for
        // the rest; the unrecognised words went with their connections.
        const QString failed = kInvalid.arg(kPeer);
        QCOMPARE(f->boxes(),
                 (QStringList{failed, failed,
                              QStringLiteral("File Error|38 more file transfers from %1 failed.").arg(kPeer)}));
        QCOMPARE(f->transfers(), 0);
    }

    void aFullDiskFailsTheTransfer()
    {
        // The file size limit stands in for a full disk: writes past it fail.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        small.rlim_cur = 20'000;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        auto restore = qScopeGuard([&] { setrlimit(RLIMIT_FSIZE, &old); });

        const QString path = folder + QStringLiteral("/big.bin");
        accept(path);
        SendingPeer peer(kPeer, Pattern(40'000));
        QVERIFY(peer.offer(QStringLiteral("big.bin"), 40'000));
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes().size(), 1, kWait);
        const QString box = f->boxes()[0];
        QVERIFY2(box.startsWith(QStringLiteral("File Error|The file transfer with \"bob@example.com\" failed: ")),
                 qPrintable(box));
        QVERIFY2(!box.endsWith(FileText::InvalidData), qPrintable(box));
        QCOMPARE(peer.count("DONE"), 0);
        QVERIFY(FilesIn(folder).isEmpty());
    }

    void unknownCommandsAreAnsweredAndTheTransferGoesOn()
    {
        const QString path = folder + QStringLiteral("/one.bin");
        accept(path);
        SendingPeer peer(kPeer, "x");
        QVERIFY(peer.open());
        peer.send("HELLO there");
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.value(1), QByteArray("ERR HELLO"), kWait);
        peer.send("ERR Something went wrong");
        peer.send(Rqst(kBob, "Bob", "one.bin", 1));
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
        QCOMPARE(FileBytes(path), QByteArray("x"));
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes().size(), 3, kWait);
        QCOMPARE(f->boxes().mid(0, 2), QStringList({QStringLiteral("File Error|Unrecognized command: HELLO"),
                                                    QStringLiteral("File Error|Something went wrong")}));
    }

    void offeredNamesAreMadeSafeAndKeptWhole()
    {
        SendingPeer peer(kPeer, Pattern(10));
        QString nick;
        f->ui().onFileRequest = [&](FileOffer&) {
            if (CFileSocket* c = f->files().TransferList().at(0)) nick = c->GetPeerNickName();
        };
        f->ui().fileRequestAnswers = {1};
        QVERIFY(peer.offer(QStringLiteral("../My Report.pdf"), 10, QStringLiteral("Bob Smith")));
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
        QCOMPARE(f->ui().fileRequests.value(0).fileName, QStringLiteral("My Report.pdf"));
        QCOMPARE(f->ui().saveFileSuggestions, QStringList{QStringLiteral("My Report.pdf")});
        QCOMPARE(nick, QStringLiteral("Bob Smith"));
    }

    void largeOffersKeepTheirSize()
    {
        SendingPeer peer(kPeer, QByteArray());
        QVERIFY(peer.offer(QStringLiteral("disk.img"), 5'000'000'000));
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
        QCOMPARE(f->ui().fileRequests.value(0).size, qint64(5'000'000'000));
    }

    void stalledSendersAreClosed()
    {
        f->files().setIdleTimeoutMs(300);
        // Silent after INIT.
        SendingPeer silent(kPeer, QByteArray());
        QVERIFY(silent.open());
        QTRY_VERIFY_WITH_TIMEOUT(silent.closed(), kWait);

        // Silent after the offer was taken: no file stays.
        const QString path = folder + QStringLiteral("/a.txt");
        accept(path);
        SendingPeer stalls(QStringLiteral("127.0.3.3"), Pattern(10));
        stalls.autoBlocks = false;
        QVERIFY(stalls.offer(QStringLiteral("a.txt"), 10));
        QTRY_VERIFY_WITH_TIMEOUT(stalls.closed(), kWait);
        QCOMPARE(stalls.count("SEND"), 1);
        QVERIFY(FilesIn(folder).isEmpty());
        QVERIFY(f->boxes().isEmpty());

        // The user's own time is not counted.
        SendingPeer patient(QStringLiteral("127.0.3.4"), Pattern(10));
        f->ui().onFileRequest = [](FileOffer&) { QTest::qWait(1000); };
        f->ui().fileRequestAnswers = {2};
        QVERIFY(patient.offer(QStringLiteral("a.txt"), 10));
        QTRY_VERIFY_WITH_TIMEOUT(patient.closed(), kWait);
        QCOMPARE(patient.received, (QList<QByteArray>{"INIT", "REGR me@example.com"}));
    }

    void theOfferHasATimeLimit()
    {
        // A byte now and then keeps the connection from falling idle, but
        // the offer must be complete in time.
        f->files().setOpeningTimeoutMs(500);
        SendingPeer trickles(kPeer, QByteArray());
        QVERIFY(trickles.open());
        QElapsedTimer t;
        t.start();
        while (!trickles.closed() && t.elapsed() < kWait) {
            trickles.sendRaw("R");
            QTest::qWait(50);
        }
        QVERIFY(trickles.closed());
        QCOMPARE(f->transfers(), 0);
        QVERIFY(f->boxes().isEmpty());
    }

    void exitRemovesUnfinishedFiles()
    {
        const QString path = folder + QStringLiteral("/big.bin");
        accept(path);
        SendingPeer peer(kPeer, Pattern(3 * 4096));
        peer.autoBlocks = false;
        QVERIFY(peer.offer(QStringLiteral("big.bin"), 3 * 4096));
        QTRY_COMPARE_WITH_TIMEOUT(peer.count("SEND"), 1, kWait);
        peer.sendNextBlock();
        QTRY_COMPARE_WITH_TIMEOUT(peer.count("SEND"), 2, kWait);
        f->closeForExit();
        QCOMPARE(f->transfers(), 0);
        QVERIFY(FilesIn(folder).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
    }
};

QTEST_MAIN(FileReceiveTest)
#include "test_file_receive.moc"
