// The windowed transfer between two homes of the network lab: the program on
// the internet receives from another Parlino program behind a NAT router, over
// a link with a 50 ms round trip. The network goes away halfway (the router
// drops everything), the stall limit ends the transfer with its partial file
// kept, and the same file offered again once the network is back resumes
// where the bytes stopped.
#include "FileTransferFixture.h"
#include "NetLab.h"
#include "WindowedPeers.h"

#include <QCryptographicHash>

namespace {

const QString kRecipient = NetLab::Peer.toString();
const QString kSender = NetLab::HomeHost.toString();  // a1, behind ra
const QString kReceived = QStringLiteral(
    "Receive Complete|The file \"film.bin\" was successfully received from \"bob@example.com\"! (encrypted)");
constexpr qint64 kSize = 24 * 1024 * 1024 + 7;
constexpr int kLabWait = 30000;

QStringList PartialsIn(const QString& folder) { return FilesIn(folder).filter(QStringLiteral(".parlino-part")); }

QByteArray Sha256(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }

QByteArray FileSha256(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result();
}

}  // namespace

class WindowedTransferLabTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (const QString why = NetLab::unavailableReason(); !why.isEmpty()) QSKIP(qPrintable(why));
    }

    void aTransferCutByTheNetworkResumes()
    {
        NetLab lab;
        QString why;
        NetLab::Options options;
        options.delayMs = 25;
        QVERIFY2(lab.up(options, &why), qPrintable(why));

        // The program listens on the internet host; its sockets stay there.
        std::unique_ptr<FileFixture> f;
        {
            NetNamespaceScope peer(lab, QStringLiteral("peer"));
            QVERIFY(peer.entered());
            f = std::make_unique<FileFixture>(kRecipient, true);
        }
        QVERIFY(f->ok);
        // The network's silence ends a transfer soon, not after two minutes.
        f->files().setIdleTimeoutMs(1500);
        const QString folder = f->path(QStringLiteral("inbox"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/film.bin");
        f->ui().fileRequestAnswers = {1, 1};
        f->ui().saveFileAnswers = {path, path};
        const QByteArray bytes = Pattern(kSize);
        const qint64 half = kSize / 2;

        // From behind the router, through its NAT and the delayed link.
        auto first = std::make_unique<WindowedSender>(kSender, bytes, QStringLiteral("film.bin"));
        first->stopAt = half;
        {
            NetNamespaceScope home(lab, QStringLiteral("a1"));
            QVERIFY(home.entered());
            first->connectTo(kRecipient, kFilePort);
        }
        const auto held = [&] {
            const QStringList partials = PartialsIn(folder);
            return partials.size() == 1 ? QFileInfo(folder + QLatin1Char('/') + partials[0]).size() : qint64(-1);
        };
        QTRY_COMPARE_WITH_TIMEOUT(held(), half, kLabWait);

        // The network goes: the router drops everything, the sender's further
        // bytes never arrive, and the program's stall limit ends the transfer.
        QVERIFY(lab.setLoss(QStringLiteral("ra"), 100));
        first->stopAt = -1;
        QTRY_COMPARE_WITH_TIMEOUT(f->transfers(), 0, kLabWait);
        first->abort();
        QVERIFY(f->boxes().isEmpty());
        QVERIFY(!QFile::exists(path));
        QCOMPARE(held(), half);

        // Back again: the same file offered once more, saved to the same place.
        QVERIFY(lab.setLoss(QStringLiteral("ra"), 0));
        WindowedSender again(kSender, bytes, QStringLiteral("film.bin"));
        {
            NetNamespaceScope home(lab, QStringLiteral("a1"));
            QVERIFY(home.entered());
            again.connectTo(kRecipient, kFilePort);
        }
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(), QStringList{kReceived}, kLabWait);
        QCOMPARE(again.wants.size(), 1);
        QCOMPARE(again.wants[0].offset, half);
        QCOMPARE(FileSha256(path), Sha256(bytes));
        QCOMPARE(FilesIn(folder), QStringList{QStringLiteral("film.bin")});
        QCOMPARE(f->ui().progressWindows.back()->notes, QStringList{QStringLiteral("Resuming at 49 %")});
        f.reset();
    }
};

QTEST_MAIN(WindowedTransferLabTest)
#include "test_windowed_transfer_lab.moc"
