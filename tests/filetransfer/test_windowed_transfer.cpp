// The windowed transfer between the program and another Parlino program (a
// scripted sealed peer), both directions: files of the boundary sizes, the
// window and its grants, a transfer cut off and resumed, a tampered or
// foreign partial file not resumed, Cancel, stalls, every lie either peer
// can tell; and peers of the plain protocol, which see exactly the plain
// protocol with encryption on.
#include "FileTransferFixture.h"
#include "WindowedPeers.h"

#include "base/files/Folders.h"
#include "filetransfer/FileTexts.h"
#include "filetransfer/PartialFiles.h"
#include "security/HandshakeCodec.h"
#include "security/SecurityKeys.h"

#include <QDateTime>

#include <sys/stat.h>
#include <utime.h>

namespace {

const QString kApp = QStringLiteral("127.0.3.60");
const QString kPeer = QStringLiteral("127.0.3.61");
const QString kBob = QStringLiteral("bob@example.com");
const QString kInvalid = QStringLiteral("File Error|The file transfer with \"%1\" failed: the data was not valid.");
// Every windowed transfer is sealed: its completion lines say so.
const QString kReceived =
    QStringLiteral("Receive Complete|The file \"%1\" was successfully received from \"bob@example.com\"! (encrypted)");
const QString kSent =
    QStringLiteral("Send Complete|The file \"%1\" was successfully sent to \"bob@example.com\"! (encrypted)");
const QString kSentPlain =
    QStringLiteral("Send Complete|The file \"%1\" was successfully sent to \"bob@example.com\"! (not encrypted)");
const QString kLost =
    QStringLiteral("File Error|The file transfer with \"bob@example.com\" failed: the connection was lost.");
constexpr qint64 kMiB = 1024 * 1024;

// The partial files in a folder (hidden, with their suffix).
QStringList PartialsIn(const QString& folder) { return FilesIn(folder).filter(QStringLiteral(".parlino-part")); }

}  // namespace

class WindowedTransferTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<FileFixture> f;
    QString folder;

    void accept(const QString& path)
    {
        f->ui().fileRequestAnswers.push_back(1);
        f->ui().saveFileAnswers.push_back(path);
    }
    QString source(const QString& name, const QByteArray& bytes)
    {
        const QString path = f->path(name);
        return WriteFile(path, bytes) ? path : QString();
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<FileFixture>(kApp, true);
        QVERIFY(f->ok);
        folder = f->path(QStringLiteral("inbox"));
        QVERIFY(QDir().mkpath(folder));
    }
    void cleanup() { f.reset(); }

    // ---------------------------------------------------------------- receiving

    void filesArrive_data()
    {
        QTest::addColumn<qint64>("size");
        for (qint64 n : {qint64(0), qint64(1), qint64(65536), qint64(65537), 3 * kMiB + 5, 17 * kMiB + 3})
            QTest::newRow(qPrintable(QString::number(n))) << n;
    }
    void filesArrive()
    {
        QFETCH(qint64, size);
        const QString path = folder + QStringLiteral("/notes.bin");
        accept(path);
        WindowedSender peer(kPeer, Pattern(size), QStringLiteral("notes.bin"));
        peer.connectTo(kApp, kFilePort);
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(), QStringList{kReceived.arg(QStringLiteral("notes.bin"))}, 3 * kWait);
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
        QCOMPARE(FileBytes(path), peer.data);
        QCOMPARE(FilesIn(folder), QStringList{QStringLiteral("notes.bin")});
        QVERIFY(f->app().files().partialFiles().listed().isEmpty());
        QCOMPARE(peer.received.last(), QByteArray("DONE"));
        if (size == 0) {
            // Nothing to ask for.
            QVERIFY(peer.wants.isEmpty());
            return;
        }
        QCOMPARE(peer.wants.size(), 1);
        QCOMPARE(peer.wants[0].offset, qint64(0));
        QCOMPARE(peer.wants[0].limit, std::min(size, 16 * kMiB));
        // The window moved on as the file was written: the last limit covers it all.
        QCOMPARE(peer.limit, size);
        const auto& w = *f->ui().progressWindows.at(0);
        QCOMPARE(w.percents.last(), 100);
        QVERIFY(w.notes.isEmpty());
        QVERIFY(w.released);
    }

    void aCutTransferResumes_data()
    {
        QTest::addColumn<QString>("change");  // what happens to the partial file between the two offers
        QTest::addColumn<bool>("resumes");
        QTest::newRow("kept as it was") << QString() << true;
        QTest::newRow("one byte changed") << QStringLiteral("tamper") << false;
        QTest::newRow("longer than offered") << QStringLiteral("grow") << false;
        QTest::newRow("last written 8 days ago") << QStringLiteral("age") << false;
    }
    void aCutTransferResumes()
    {
        QFETCH(QString, change);
        QFETCH(bool, resumes);
        const qint64 size = 3 * kMiB + 17;
        const qint64 half = size / 2;
        const QString path = folder + QStringLiteral("/film.bin");
        accept(path);
        auto first = std::make_unique<WindowedSender>(kPeer, Pattern(size), QStringLiteral("film.bin"));
        first->stopAt = half;
        first->connectTo(kApp, kFilePort);
        const auto heldBytes = [&] {
            const QStringList partials = PartialsIn(folder);
            return partials.size() == 1 ? QFileInfo(folder + QLatin1Char('/') + partials[0]).size() : qint64(-1);
        };
        QTRY_COMPARE_WITH_TIMEOUT(heldBytes(), half, kWait);
        // The sender's program goes away: the user is told, and what came stays.
        first->abort();
        QTRY_COMPARE_WITH_TIMEOUT(f->transfers(), 0, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(), QStringList{kLost}, kWait);
        f->ui().boxes.clear();
        QVERIFY(!QFile::exists(path));
        const QString partial = folder + QLatin1Char('/') + PartialsIn(folder).value(0);
        QCOMPARE(FileBytes(partial), Pattern(size).first(half));
        QCOMPARE(f->app().files().partialFiles().listed(), QStringList{partial});

        qint64 expectedOffset = half;
        if (change == QLatin1String("tamper")) {
            QFile p(partial);
            QVERIFY(p.open(QIODevice::ReadWrite));
            p.seek(1000);
            p.write("!");
        } else if (change == QLatin1String("grow")) {
            QVERIFY(WriteFile(partial, Pattern(size + 1)));
            expectedOffset = 0;
        } else if (change == QLatin1String("age")) {
            const qint64 old = QDateTime::currentSecsSinceEpoch() - 8 * 24 * 3600;
            const utimbuf times{old, old};
            QCOMPARE(utime(QFile::encodeName(partial).constData(), &times), 0);
            expectedOffset = 0;
        }

        // The same file offered again, saved to the same place.
        accept(path);
        WindowedSender again(QStringLiteral("127.0.3.62"), Pattern(size), QStringLiteral("film.bin"));
        again.connectTo(kApp, kFilePort);
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(), QStringList{kReceived.arg(QStringLiteral("film.bin"))}, kWait);
        QCOMPARE(again.wants.size(), 1);
        QCOMPARE(again.wants[0].offset, expectedOffset);
        QCOMPARE(FileBytes(path), again.data);
        QCOMPARE(FilesIn(folder), QStringList{QStringLiteral("film.bin")});
        QVERIFY(f->app().files().partialFiles().listed().isEmpty());
        const auto& w = *f->ui().progressWindows.back();
        if (resumes) {
            QCOMPARE(w.notes, QStringList{QStringLiteral("Resuming at 49 %")});
            QCOMPARE(w.percents.first(), 49);
        } else {
            QVERIFY(w.notes.isEmpty());
            QCOMPARE(w.percents.first(), 0);
        }
    }

    void aPartialFileThatHoldsItAllIsPutInPlace()
    {
        // Cut off after the last byte, before its DONE: nothing more comes.
        const QString path = folder + QStringLiteral("/a.bin");
        const QByteArray bytes = Pattern(200'000);
        const QString partial = PartialFiles::PathFor(
            path, PartialOffer{kBob, QStringLiteral("a.bin"), bytes.size(), ContentDigest::Of(bytes)});
        QVERIFY(WriteFile(partial, bytes));
        accept(path);
        WindowedSender peer(kPeer, bytes, QStringLiteral("a.bin"));
        peer.connectTo(kApp, kFilePort);
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(), QStringList{kReceived.arg(QStringLiteral("a.bin"))}, kWait);
        QCOMPARE(peer.wants.value(0).offset, bytes.size());
        QCOMPARE(FileBytes(path), bytes);
        QVERIFY(PartialsIn(folder).isEmpty());
        QCOMPARE(f->ui().progressWindows.at(0)->notes, QStringList{QStringLiteral("Resuming at 100 %")});
    }

    void onlyTheSameOfferResumes_data()
    {
        // The second offer is the first but for one thing: only IDs that
        // differ in letter case alone find the partial file the first left.
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("resumes");
        const QByteArray content = Pattern(300'000);
        QByteArray other = content;
        other[299'999] = 'x';
        QTest::newRow("the ID in other letters") << QStringLiteral("BOB@Example.com") << "a.bin" << content << true;
        QTest::newRow("another sender") << QStringLiteral("cy@example.com") << "a.bin" << content << false;
        QTest::newRow("another name") << kBob << "b.bin" << content << false;
        QTest::newRow("another content") << kBob << "a.bin" << other << false;
    }
    void onlyTheSameOfferResumes()
    {
        QFETCH(QString, sender);
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, resumes);
        const QString path = folder + QStringLiteral("/a.bin");
        const std::shared_ptr<IdentityKey> key = IdentityKey::generate();
        accept(path);
        auto first = std::make_unique<WindowedSender>(kPeer, Pattern(300'000), QStringLiteral("a.bin"), key);
        first->stopAt = 100'000;
        first->connectTo(kApp, kFilePort);
        const auto held = [&] {
            const QStringList partials = PartialsIn(folder);
            return partials.isEmpty() ? qint64(-1) : QFileInfo(folder + QLatin1Char('/') + partials[0]).size();
        };
        QTRY_COMPARE_WITH_TIMEOUT(held(), qint64(100'000), kWait);
        first->abort();
        QTRY_COMPARE_WITH_TIMEOUT(f->transfers(), 0, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(), QStringList{kLost}, kWait);
        f->ui().boxes.clear();

        accept(path);
        WindowedSender again(QStringLiteral("127.0.3.62"), content, name, key);
        again.senderId = sender;
        again.connectTo(kApp, kFilePort);
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes().size(), 1, kWait);
        QCOMPARE(f->boxes()[0].section(QLatin1Char('|'), 0, 0), QStringLiteral("Receive Complete"));
        QCOMPARE(again.wants.value(0).offset, resumes ? qint64(100'000) : qint64(0));
        QCOMPARE(FileBytes(path), content);
        // The first offer's partial file stays for its own resume.
        QCOMPARE(PartialsIn(folder).size(), resumes ? 0 : 1);
    }

    void cancelAndStallsDecideWhatIsKept_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("kept");
        QTest::newRow("the recipient cancels") << QStringLiteral("cancel") << false;
        QTest::newRow("the sender stalls") << QStringLiteral("stall") << true;
        QTest::newRow("the program exits") << QStringLiteral("exit") << true;
    }
    void cancelAndStallsDecideWhatIsKept()
    {
        QFETCH(QString, end);
        QFETCH(bool, kept);
        const QString path = folder + QStringLiteral("/a.bin");
        QVERIFY(WriteFile(path, "precious"));
        accept(path);
        f->files().setIdleTimeoutMs(300);
        WindowedSender peer(kPeer, Pattern(300'000), QStringLiteral("a.bin"));
        peer.stopAt = 100'000;
        peer.connectTo(kApp, kFilePort);
        QTRY_COMPARE_WITH_TIMEOUT(f->ui().progressWindows.size(), size_t(1), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(f->files().TransferList().at(0) ? f->files().TransferList().at(0)->GetBytesDone() : 0,
                                  qint64(100'000), kWait);
        if (end == QLatin1String("cancel")) {
            f->ui().progressWindows[0]->connection->Cancel();
        } else if (end == QLatin1String("exit")) {
            f->app().ExitInstance();
        }
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
        QCOMPARE(f->transfers(), 0);
        QVERIFY(f->boxes().isEmpty());
        QCOMPARE(FileBytes(path), QByteArray("precious"));
        QCOMPARE(PartialsIn(folder).size(), kept ? 1 : 0);
    }

    void aPlaceThatCannotBeWrittenIsAskedAgain()
    {
        const QString nowhere = folder + QStringLiteral("/no such folder/a.bin");
        const QString path = folder + QStringLiteral("/a.bin");
        f->ui().fileRequestAnswers = {1};
        f->ui().saveFileAnswers = {nowhere, path};
        WindowedSender peer(kPeer, Pattern(100'000), QStringLiteral("a.bin"));
        peer.connectTo(kApp, kFilePort);
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes().size(), 2, kWait);
        QVERIFY2(f->boxes()[0].startsWith(QStringLiteral("Parlino|\"%1\" could not be created.\n").arg(nowhere)),
                 qPrintable(f->boxes()[0]));
        QCOMPARE(f->boxes()[1], kReceived.arg(QStringLiteral("a.bin")));
        QCOMPARE(FileBytes(path), peer.data);
    }

    void theSameOfferTwiceAtOnce()
    {
        // The first transfer writes the offer's partial file; the second,
        // to the same place at the same time, writes beside it unnamed and
        // cannot be resumed, and the first keeps its own for a resume.
        const QString path = folder + QStringLiteral("/a.bin");
        const QByteArray bytes = Pattern(300'000);
        accept(path);
        WindowedSender first(kPeer, bytes, QStringLiteral("a.bin"));
        first.stopAt = 100'000;
        first.connectTo(kApp, kFilePort);
        QTRY_COMPARE_WITH_TIMEOUT(first.sent, qint64(100'000), kWait);
        accept(path);
        WindowedSender second(QStringLiteral("127.0.3.62"), bytes, QStringLiteral("a.bin"));
        second.connectTo(kApp, kFilePort);
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(), QStringList{kReceived.arg(QStringLiteral("a.bin"))}, kWait);
        QCOMPARE(second.wants.value(0).offset, qint64(0));
        QCOMPARE(FileBytes(path), bytes);
        first.abort();
        QTRY_COMPARE_WITH_TIMEOUT(f->transfers(), 0, kWait);
        QCOMPARE(FilesIn(folder).size(), 2);
        QCOMPARE(PartialsIn(folder).size(), 1);
    }

    void lyingSendersFail_data()
    {
        // What the sender says after the WANT (of a 300,000-byte file, nothing held).
        QTest::addColumn<QList<QByteArray>>("lies");
        const QByteArray block = "DATA " + Pattern(10);
        QTest::newRow("a block before FROM") << QList<QByteArray>{block};
        QTest::newRow("FROM elsewhere") << QList<QByteArray>{"FROM 7"};
        QTest::newRow("FROM twice") << QList<QByteArray>{"FROM 0", "FROM 0"};
        QTest::newRow("an empty block") << QList<QByteArray>{"FROM 0", "DATA "};
        QTest::newRow("a hexadecimal block") << QList<QByteArray>{"FROM 0", "RECV 0A0B"};
        QTest::newRow("an unknown word") << QList<QByteArray>{"FROM 0", "HELLO"};
        QTest::newRow("DONE from the sender") << QList<QByteArray>{"FROM 0", "DONE"};
        QTest::newRow("a number with a leading zero") << QList<QByteArray>{"FROM 00"};
        QTest::newRow("past the size") << QList<QByteArray>{"FROM 0",
                                                            "DATA " + Pattern(65536),
                                                            "DATA " + Pattern(65536),
                                                            "DATA " + Pattern(65536),
                                                            "DATA " + Pattern(65536),
                                                            "DATA " + Pattern(65536)};
        // Bytes that are not the offered content: found by the last check.
        QTest::newRow("other content") << QList<QByteArray>{"FROM 0",
                                                            "DATA " + QByteArray(65536, 'x'),
                                                            "DATA " + QByteArray(65536, 'x'),
                                                            "DATA " + QByteArray(65536, 'x'),
                                                            "DATA " + QByteArray(65536, 'x'),
                                                            "DATA " + QByteArray(300'000 - 4 * 65536, 'x')};
    }
    void lyingSendersFail()
    {
        QFETCH(QList<QByteArray>, lies);
        const QString path = folder + QStringLiteral("/a.bin");
        QVERIFY(WriteFile(path, "precious"));
        accept(path);
        WindowedSender peer(kPeer, Pattern(300'000), QStringLiteral("a.bin"));
        peer.onWant = [lies](WindowedSender& s, const WindowedProtocol::Message&) {
            for (const QByteArray& lie : lies) s.send(lie);
        };
        peer.connectTo(kApp, kFilePort);
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(), QStringList{kInvalid.arg(kBob)}, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
        QVERIFY(!peer.received.contains("DONE"));
        QCOMPARE(f->transfers(), 0);
        QCOMPARE(FilesIn(folder), QStringList{QStringLiteral("a.bin")});
        QCOMPARE(FileBytes(path), QByteArray("precious"));
        QVERIFY(f->app().files().partialFiles().listed().isEmpty());
    }

    void plainOffersArePlain()
    {
        // The fields of the windowed transfer in an offer that is not
        // sealed are somebody's words: the plain protocol, byte for byte.
        const QString path = folder + QStringLiteral("/a.bin");
        accept(path);
        ScriptedPeer peer(kPeer);
        peer.connectTo(kApp, kFilePort);
        QTRY_VERIFY_WITH_TIMEOUT(!peer.received.isEmpty(), kWait);
        const QByteArray data = Pattern(5000);
        peer.send(WindowedOffer(kBob, QStringLiteral("a.bin"), data.size(), ContentDigest::Of(data)));
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 2, kWait);
        peer.send(Recv(QByteArrayView(data).first(4096)));
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 3, kWait);
        peer.send(Recv(QByteArrayView(data).sliced(4096)));
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
        QCOMPARE(peer.received, (QList<QByteArray>{"INIT", "SEND", "SEND", "DONE"}));
        QVERIFY(peer.greeting.startsWith("INIT @Key: pk2:"));
        QCOMPARE(FileBytes(path), data);
        QVERIFY(PartialsIn(folder).isEmpty());
    }

    // ---------------------------------------------------------------- sending

    void filesGoOut_data()
    {
        QTest::addColumn<qint64>("size");
        for (qint64 n : {qint64(0), qint64(1), qint64(65537), 3 * kMiB + 5})
            QTest::newRow(qPrintable(QString::number(n))) << n;
    }
    void filesGoOut()
    {
        QFETCH(qint64, size);
        WindowedRecipient peer(kPeer);
        QVERIFY(peer.listen(kFilePort));
        const QByteArray bytes = Pattern(size);
        QVERIFY(f->files().SendFile(nullptr, source(QStringLiteral("My File.bin"), bytes), kBob, kPeer));
        if (size == 0) {
            peer.onOffer = [](WindowedRecipient& r) { r.send("DONE"); };
        }
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(), QStringList{kSent.arg(QStringLiteral("My File.bin"))}, 3 * kWait);
        // The offer names the content: its digest after every other field.
        QVERIFY(peer.offer.endsWith("\n@Size: " + QByteArray::number(size) + "\n@Transfer: 1\n@Digest: "
                                    + HandshakeCodec::EncodeB64u(ContentDigest::Of(bytes))));
        QVERIFY(!peer.failed);
        if (size == 0) return;
        QCOMPARE(peer.froms, QList<qint64>{0});
        QCOMPARE(peer.data, bytes);
        for (const qsizetype b : peer.blocks) QVERIFY(b >= 1 && b <= 65536);
        const auto& w = *f->ui().progressWindows.at(0);
        QVERIFY(w.sending);
        QCOMPARE(w.percents.last(), 100);
        QVERIFY(w.notes.isEmpty());
    }

    void aFileIsReadBeforeItIsOffered()
    {
        // Its window shows at once (a big file's after a moment), with how
        // far the file is read, and goes on showing the transfer.
        f->files().setPreparingShownAfterMs(0);
        WindowedRecipient peer(kPeer);
        QVERIFY(peer.listen(kFilePort));
        const QByteArray bytes = Pattern(3 * kMiB);
        QVERIFY(f->files().SendFile(nullptr, source(QStringLiteral("a.bin"), bytes), kBob, kPeer));
        QCOMPARE(f->ui().progressWindows.size(), size_t(1));
        QVERIFY(f->ui().progressWindows[0]->notes.value(0).startsWith(QStringLiteral("Preparing the file: ")));
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(), QStringList{kSent.arg(QStringLiteral("a.bin"))}, kWait);
        QCOMPARE(f->ui().progressWindows.size(), size_t(1));
        QCOMPARE(f->ui().progressWindows[0]->notes.last(), QString());
        QCOMPARE(peer.data, bytes);
    }

    void cancelWhileTheFileIsRead()
    {
        f->files().setPreparingShownAfterMs(0);
        WindowedRecipient peer(kPeer);
        QVERIFY(peer.listen(kFilePort));
        QVERIFY(f->files().SendFile(nullptr, source(QStringLiteral("a.bin"), Pattern(3 * kMiB)), kBob, kPeer));
        f->ui().progressWindows.at(0)->connection->Cancel();
        QCOMPARE(f->transfers(), 0);
        // Nothing of it reached the peer: the next file is the first it hears of.
        QVERIFY(f->files().SendFile(nullptr, source(QStringLiteral("b.bin"), Pattern(10)), kBob, kPeer));
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(), QStringList{kSent.arg(QStringLiteral("b.bin"))}, kWait);
        QCOMPARE(std::count_if(peer.received.begin(), peer.received.end(),
                               [](const QByteArray& m) { return m.startsWith("RQST"); }),
                 1);
        QVERIFY(peer.offer.contains("\n@File: b.bin\n"));
    }

    void theSenderKeepsToTheLimit()
    {
        // A first window of 100,000 bytes, then a grant to the end: the blocks
        // are cut where the first window ended.
        WindowedRecipient peer(kPeer);
        peer.window = 100'000;
        peer.grantEvery = 100'000;
        QVERIFY(peer.listen(kFilePort));
        const QByteArray bytes = Pattern(300'000);
        QVERIFY(f->files().SendFile(nullptr, source(QStringLiteral("a.bin"), bytes), kBob, kPeer));
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(), QStringList{kSent.arg(QStringLiteral("a.bin"))}, kWait);
        QCOMPARE(peer.data, bytes);
        QCOMPARE(peer.blocks, (QList<qsizetype>{65536, 34464, 65536, 34464, 65536, 34464}));
    }

    void resumesOnlyMatchingBytes_data()
    {
        QTest::addColumn<bool>("matches");
        QTest::newRow("the same bytes") << true;
        QTest::newRow("other bytes") << false;
    }
    void resumesOnlyMatchingBytes()
    {
        QFETCH(bool, matches);
        const QByteArray bytes = Pattern(300'000);
        WindowedRecipient peer(kPeer);
        peer.held = bytes.first(100'000);
        if (!matches) peer.held[5] = '!';
        QVERIFY(peer.listen(kFilePort));
        QVERIFY(f->files().SendFile(nullptr, source(QStringLiteral("a.bin"), bytes), kBob, kPeer));
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(), QStringList{kSent.arg(QStringLiteral("a.bin"))}, kWait);
        QCOMPARE(peer.froms, QList<qint64>{matches ? 100'000 : 0});
        QCOMPARE(peer.data, bytes);
        const auto& w = *f->ui().progressWindows.at(0);
        QCOMPARE(w.notes, matches ? QStringList{QStringLiteral("Resuming at 33 %")} : QStringList());
    }

    void lyingRecipientsFail_data()
    {
        // What the recipient answers an offer of 300,000 bytes with.
        QTest::addColumn<QList<QByteArray>>("lies");
        QTest::newRow("a limit past the size") << QList<QByteArray>{"WANT 0 300001"};
        QTest::newRow("an offset past the limit")
            << QList<QByteArray>{"WANT 10 5 " + HandshakeCodec::EncodeB64u(QByteArray(32, 'a'))};
        QTest::newRow("an offset without its digest") << QList<QByteArray>{"WANT 10 20"};
        QTest::newRow("no limit") << QList<QByteArray>{"WANT 0"};
        QTest::newRow("WANT twice") << QList<QByteArray>{"WANT 0 10", "WANT 0 10"};
        QTest::newRow("a limit that goes down") << QList<QByteArray>{"WANT 0 10", "MORE 0 5"};
        QTest::newRow("more received than sent") << QList<QByteArray>{"WANT 0 10", "MORE 20 30"};
        QTest::newRow("a grant past the size") << QList<QByteArray>{"WANT 0 10", "MORE 0 300001"};
        QTest::newRow("DONE before the last byte") << QList<QByteArray>{"WANT 0 10", "DONE"};
        QTest::newRow("an unknown word") << QList<QByteArray>{"WANT 0 10", "HUH"};
        QTest::newRow("a plain SEND") << QList<QByteArray>{"WANT 0 10", "SEND"};
    }
    void lyingRecipientsFail()
    {
        QFETCH(QList<QByteArray>, lies);
        WindowedRecipient peer(kPeer);
        peer.onOffer = [lies](WindowedRecipient& r) {
            for (const QByteArray& lie : lies) r.send(lie);
        };
        QVERIFY(peer.listen(kFilePort));
        QVERIFY(f->files().SendFile(nullptr, source(QStringLiteral("a.bin"), Pattern(300'000)), kBob, kPeer));
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(), QStringList{kInvalid.arg(kBob)}, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
        QCOMPARE(f->transfers(), 0);
        QVERIFY(peer.data.size() <= 10);
    }

    void aStalledRecipientIsClosed()
    {
        // The sender sent all the window allows and hears nothing more.
        f->files().setIdleTimeoutMs(300);
        WindowedRecipient peer(kPeer);
        peer.window = 10;
        peer.grantEvery = kMiB;
        QVERIFY(peer.listen(kFilePort));
        QVERIFY(f->files().SendFile(nullptr, source(QStringLiteral("a.bin"), Pattern(300'000)), kBob, kPeer));
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
        QCOMPARE(peer.data.size(), 10);
        QCOMPARE(f->transfers(), 0);
        QVERIFY(f->boxes().isEmpty());
    }

    void plainRecipientsSeeThePlainProtocol()
    {
        // A recipient whose greeting offers no sealing: the plain offer and
        // hexadecimal blocks, as to any peer of the plain protocol.
        ScriptedPeer peer(kPeer);
        QVERIFY(peer.listen(kFilePort));
        const QByteArray bytes = Pattern(5000);
        QVERIFY(f->files().SendFile(nullptr, source(QStringLiteral("a.bin"), bytes), kBob, kPeer));
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 1, kWait);
        peer.send("SEND");
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 2, kWait);
        peer.send("SEND");
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 3, kWait);
        peer.send("DONE");
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(), QStringList{kSentPlain.arg(QStringLiteral("a.bin"))}, kWait);
        QCOMPARE(
            peer.received,
            (QList<QByteArray>{QStringLiteral("RQST @Name: me@example.com (Me)\n@Address: %1\n@Key: NotYet\n"
                                              "@File: a.bin\n@Size: 5000")
                                   .arg(kApp)
                                   .toUtf8(),
                               Recv(QByteArrayView(bytes).first(4096)), Recv(QByteArrayView(bytes).sliced(4096))}));
    }

    // ---------------------------------------------------------------- the partial files

    void oldPartialFilesAreSweptAtStart()
    {
        // Listed by a run before: one written 8 days ago, one today, and a
        // file the list names that is no partial file.
        f.reset();
        const QString inbox =
            QDir::temp().filePath(QStringLiteral("parlino-sweep-%1").arg(QCoreApplication::applicationPid()));
        QVERIFY(QDir().mkpath(inbox));
        auto removeInbox = qScopeGuard([&] { QDir(inbox).removeRecursively(); });
        const QString old = inbox + QStringLiteral("/.a.bin.AAAAAAAAAAAAAAAAAAAAAA.parlino-part");
        const QString young = inbox + QStringLiteral("/.b.bin.AAAAAAAAAAAAAAAAAAAAAA.parlino-part");
        const QString other = inbox + QStringLiteral("/notes.txt");
        for (const QString& p : {old, young, other}) QVERIFY(WriteFile(p, "bytes"));
        const qint64 then = QDateTime::currentSecsSinceEpoch() - 8 * 24 * 3600;
        const utimbuf times{then, then};
        for (const QString& p : {old, other}) QCOMPARE(utime(QFile::encodeName(p).constData(), &times), 0);
        f = std::make_unique<FileFixture>(kApp, true, [&] {
            QByteArray list = "# Parlino partial files v1\n";
            for (const QString& p : {old, young, other}) list += QFile::encodeName(p).toPercentEncoding("/") + '\n';
            QVERIFY(QDir().mkpath(AppFolders::dataFolder()));
            QVERIFY(WriteFile(AppFolders::dataFolder() + QStringLiteral("/partial-files"), list));
        });
        QVERIFY(f->ok);
        QVERIFY(!QFile::exists(old));
        QVERIFY(QFile::exists(young));
        QVERIFY(QFile::exists(other));
        QCOMPARE(f->files().partialFiles().listed(), QStringList{young});
    }
};

QTEST_MAIN(WindowedTransferTest)
#include "test_windowed_transfer.moc"
