// File transfer throughput between two processes, on loopback or over a
// delayed link.
//
//   ceiling   a bare pair: the recipient asks with "SEND", the sender answers
//             each with a ready-made "RECV " and 8192 digits; no UI, no disk,
//             no hex work, the same framing;
//   transfer  our sender and recipient (FileTransfers, CFileSocket) moving a
//             real file, both progress windows shown, the file written and
//             put in place, checked byte for byte afterwards.
//
// Prints MiB/s of each, their ratio, the resident memory of both transfer
// processes (at the start, the most sampled every 50 ms, and how much of that
// came after the first tenth of the file), and the longest the event loop of
// each went without a turn (a 10 ms timer measures it): the windows'
// responsiveness. Each transfer process shows a stand-in of the program's
// main window before its start is measured, as the program has its window
// up before any transfer; the memory before that window is printed too.
//
// Between two endpoints that seal (the default) the transfer is the windowed
// one of docs/file-transfer.md; the bare pair is then the ceiling of the
// plain protocol only, and the --link rows compare with a plain TCP stream.
//
// --link runs the rows of a link between two homes instead: a relay on
// loopback (DelayedLink.h) delays every byte by half the round trip in each
// direction and paces it at the link's rate (100 Mbit/s unless --rate-mbit
// says otherwise). Each row's ceiling is a plain TCP stream of the same file
// through the same relay (PlainStream.h), in the same run. A protocol that
// would take longer than --limit-seconds (default 60) for the file is stopped
// there and measured on the bytes it moved by then (such a row says so): the
// stop-and-wait protocol moves one block per round trip, at the same pace
// from the first block to the last. Each row also runs the windowed model
// (WindowedModel.h): the windowed transfer built from its pure parts over a
// bare sealed socket pair, which shows what that design reaches through the
// same link before the program speaks it.
//
// Both sides are the program's own engine (FileTransfers with its real
// connections and progress windows, offscreen), not two whole parlino
// programs driven through their windows: the rows need the bytes moved at a
// time limit and each side's memory sampled from inside, which a driven
// window does not tell, and the request dialog a user answers takes no part
// in the figures. The sealed link, the files on disk and the event loop are
// those of the program.
//
// The transfer is sealed (both endpoints have security keys), as between two
// programs by default; PARLINO_BENCH_ENCRYPT=0 runs it in the plain protocol.
//
// Run: bench_file_transfer [MiB [rounds]] (256 and 3; 1024 1 is the memory
// check over 1 GiB), or
//      bench_file_transfer --link [--rtt-ms 0,10,50,150] [--rate-mbit 100] [--mib 100]
//                          [--limit-seconds 60] [--rounds 1]
// The parent runs the roles as children of itself (--bare-recv, --bare-send,
// --recv, --send, --relay, --stream-recv, --stream-send, --model-recv,
// --model-send): the recipient on 127.0.3.250, the sender on 127.0.3.251,
// the relay on 127.0.3.252.
#include "DelayedLink.h"
#include "PlainStream.h"
#include "ResidentMemory.h"
#include "WindowedModel.h"

#include "base/net/LocalAddress.h"
#include "base/platform/NamedSounds.h"
#include "base/platform/Services.h"
#include "base/settings/CachedFlags.h"
#include "base/settings/SettingsKeys.h"
#include "base/settings/SettingsStore.h"
#include "base/settings/UserIdentity.h"
#include "base/ui/Notices.h"
#include "base/ui/PromptQueue.h"
#include "base/wire/ByteBudget.h"
#include "base/wire/NulFramer.h"
#include "filetransfer/FileProtocol.h"
#include "filetransfer/FileSocket.h"
#include "filetransfer/FileTransferUi.h"
#include "filetransfer/FileTransfers.h"
#include "filetransfer/widgets/FileProgressDlg.h"
#include "security/SecurityKeys.h"
#include "security/SecurityService.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QNetworkProxy>
#include <QProcess>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {

const QString kRecvAddress = QStringLiteral("127.0.3.250");
const QString kSendAddress = QStringLiteral("127.0.3.251");
const QString kRelayAddress = QStringLiteral("127.0.3.252");
constexpr quint16 kPort = 18235;

long peakRssKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// A tenth of the first transfer of files has moved.
std::function<bool()> tenthOf(FileTransfers& files)
{
    return [&files] {
        const CFileSocket* c = files.TransferList().at(0);
        return c && c->GetFileSize() > 0 && c->GetBytesDone() * 10 >= c->GetFileSize();
    };
}

// Processor time used so far, user and system, in milliseconds.
long cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

// The longest gap between turns of the event loop, from a 10 ms timer.
struct LoopWatch {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    LoopWatch()
    {
        clock.start();
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        timer.start(10);
    }
};

// The driver starts the sender only once the recipient says this: a busy
// machine can take longer than any fixed wait to start a process.
void sayListening()
{
    std::printf("listening 1\n");
    std::fflush(stdout);
}

// ---------------------------------------------------------------- the bare pair

int bareRecv(qint64 blocks)
{
    // The same instrumentation as ours, so it costs both alike.
    LoopWatch watch;
    QTcpServer server;
    if (!server.listen(QHostAddress(kRecvAddress), kPort)) return 2;
    sayListening();
    QTcpSocket* s = nullptr;
    NulFramer framer(FileProtocol::MaxMessage);
    qint64 got = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        s = server.nextPendingConnection();
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(s, &QIODevice::readyRead, [&] {
            framer.feed(s->readAll());
            QByteArray m;
            while (framer.next(m) == NulFramer::Status::Message) {
                if (!m.startsWith("RECV ")) continue;
                ++got;
                s->write(got < blocks ? QByteArray("SEND", 5) : QByteArray("DONE", 5));
                s->flush();
            }
        });
        QObject::connect(s, &QAbstractSocket::disconnected, qApp, &QCoreApplication::quit);
        s->write(QByteArray("SEND", 5));
    });
    const int rc = QCoreApplication::exec();
    std::printf("bare-recv-cpu %ld\n", cpuMs());
    return rc;
}

int bareSend(qint64 blocks)
{
    QByteArray recv;
    FileProtocol::BuildRecv(QByteArray(FileProtocol::BlockSize, '\x5a'), recv);
    LoopWatch watch;
    QTcpSocket s;
    NulFramer framer(FileProtocol::MaxMessage);
    QElapsedTimer t;
    QObject::connect(&s, &QAbstractSocket::connected, [&] {
        s.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        t.start();
    });
    QObject::connect(&s, &QIODevice::readyRead, [&] {
        framer.feed(s.readAll());
        QByteArray m;
        while (framer.next(m) == NulFramer::Status::Message) {
            if (m == "SEND") {
                // Written at once, not at the next turn of the loop.
                s.write(recv);
                s.flush();
            } else if (m == "DONE") {
                const double secs = t.nsecsElapsed() / 1e9;
                std::printf("bare %.3f\n", blocks * 4096.0 / (1024 * 1024) / secs);
                s.disconnectFromHost();
                QCoreApplication::quit();
            }
        }
    });
    s.bind(QHostAddress(kSendAddress), 0);
    s.connectToHost(kRecvAddress, kPort);
    const int rc = QCoreApplication::exec();
    std::printf("bare-send-cpu %ld\n", cpuMs());
    return rc;
}

// ---------------------------------------------------------------- our endpoints

// Answers Yes and the given path; the real progress windows; notices printed.
class BenchUi : public FileTransferUi
{
public:
    QString savePath;
    QString lastNotice;
    int messageBox(QObject*, const QString& text, const QString& caption, unsigned) override
    {
        lastNotice = caption + QLatin1Char('|') + text;
        return 1;
    }
    QString getSaveFilePath(const QString&) override { return savePath; }
    int runFileRequestDialog(FileOffer&) override { return 1; }
    FileProgressView* createFileProgressWindow(CFileSocket& c, bool sending) override
    {
        return OpenFileProgressWindow(c, sending);
    }
};

struct Endpoint {
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    CachedFlags flags;
    std::unique_ptr<UserIdentity> identity;
    BenchUi ui;
    PromptQueue prompts;
    std::unique_ptr<NoticeService> notices;
    SilentSoundPlayer player;
    std::unique_ptr<NamedSounds> sounds;
    ByteBudget budget;
    Clock clock;
    LocalAddressService localAddress;
    std::unique_ptr<SecurityService> security;
    std::unique_ptr<FileTransfers> files;

    explicit Endpoint(const QString& address, const QString& id)
    {
        localAddress.setListenAddress(QHostAddress(address));
        settings = SettingsStore::onFile(dir.filePath(QStringLiteral("settings.ini")), QStringLiteral("bench"));
        settings->writeText(Keys::EmailAddress, id);
        settings->writeText(Keys::NickName, id);
        identity = std::make_unique<UserIdentity>(*settings);
        notices = std::make_unique<NoticeService>(ui, prompts, flags.doNotDisturb);
        sounds = std::make_unique<NamedSounds>(player, flags.soundsOn);
        // Sealed, as two programs transfer by default; PARLINO_BENCH_ENCRYPT=0 measures the plain protocol.
        settings->writeInt(Keys::encryptChats, qEnvironmentVariable("PARLINO_BENCH_ENCRYPT", "1").toInt());
        security = std::make_unique<SecurityService>(*settings, clock);
        security->load(dir.filePath(QStringLiteral("data")));
        files = std::make_unique<FileTransfers>(FileTransfers::Context{*identity, flags, ui, *notices, *sounds,
                                                                       localAddress, PortNumbers{}, budget, *security});
        // Its partial files are listed beside its settings, not in the user's data folder.
        files->setPartialFilesList(dir.filePath(QStringLiteral("partial-files")));
    }
};

// What the program has up before any transfer: a main window with a menu,
// a list and text, its fonts and its backing store. Without it the first
// progress window of the process would pay for all of that, which the
// program paid at its start.
struct MainWindowStandIn {
    QMainWindow window;
    MainWindowStandIn()
    {
        window.menuBar()->addMenu(QStringLiteral("&File"))->addAction(QStringLiteral("Send File..."));
        auto* list = new QListWidget;
        list->addItems({QStringLiteral("Ann"), QStringLiteral("Bob"), QStringLiteral("Cy")});
        window.setCentralWidget(list);
        window.statusBar()->showMessage(QStringLiteral("Ready"));
        window.show();
        window.repaint();
        QCoreApplication::processEvents();
    }
};

int recv(const QString& out)
{
    Endpoint e(kRecvAddress, QStringLiteral("recipient"));
    e.ui.savePath = out;
    if (!e.files->Listen(kPort)) return 2;
    const long processStart = ResidentKiB();
    MainWindowStandIn window;
    // Set up, listening, its window up: where the program's memory starts.
    RssWatch rss(tenthOf(*e.files));
    sayListening();
    LoopWatch watch;
    bool started = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const int n = e.files->TransferList().count();
        if (n > 0) started = true;
        if (started && n == 0) QCoreApplication::quit();
    });
    poll.start(20);
    const int rc = QCoreApplication::exec();
    rss.print("recv");
    std::printf("recv-rss-process %ld\n", processStart);
    std::printf("recv-rss %ld\nrecv-pause %lld\nrecv-notice %s\nrecv-cpu %ld\n", peakRssKiB(), watch.longest,
                qPrintable(e.ui.lastNotice), cpuMs());
    return rc;
}

// limitMs > 0: the transfer is stopped then and measured on what it moved.
int send(const QString& path, const QString& address, qint64 limitMs)
{
    Endpoint e(kSendAddress, QStringLiteral("sender"));
    const long processStart = ResidentKiB();
    MainWindowStandIn window;
    RssWatch rss(tenthOf(*e.files));
    QElapsedTimer t;
    t.start();
    LoopWatch watch;
    if (!e.files->SendFile(nullptr, path, QStringLiteral("recipient"), address)) return 2;
    const double mib = QFile(path).size() / (1024.0 * 1024);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const double secs = t.nsecsElapsed() / 1e9;
        if (!e.ui.lastNotice.isEmpty()) {
            std::printf("ours %.3f\nsend-notice %s\n", mib / secs, qPrintable(e.ui.lastNotice));
            QCoreApplication::quit();
        } else if (limitMs > 0 && t.elapsed() >= limitMs) {
            CFileSocket* c = e.files->TransferList().at(0);
            const qint64 done = c ? c->GetBytesDone() : 0;
            std::printf("ours %.3f\npartial %.1f\n", done / (1024.0 * 1024) / secs, secs);
            // Closing ends the recipient's side too.
            e.files->CloseAll();
            QCoreApplication::quit();
        }
    });
    poll.start(5);
    const int rc = QCoreApplication::exec();
    rss.print("send");
    std::printf("send-rss-process %ld\n", processStart);
    std::printf("send-rss %ld\nsend-pause %lld\nsend-cpu %ld\n", peakRssKiB(), watch.longest, cpuMs());
    return rc;
}

// ---------------------------------------------------------------- the driver

// A child that listens (a recipient, the relay): started and waited for
// until it says so; killed if it never does.
struct Child {
    QProcess process;
    QByteArray early;
    bool start(const QStringList& args)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(), args);
        process.waitForStarted();
        while (!early.contains("listening 1\n") && process.waitForReadyRead(30'000))
            early += process.readAllStandardOutput();
        if (early.contains("listening 1\n")) return true;
        stop();
        return false;
    }
    void stop()
    {
        process.terminate();
        if (!process.waitForFinished(5'000)) {
            process.kill();
            process.waitForFinished(5'000);
        }
    }
};

void takeLines(const QByteArray& all, QMap<QString, QString>& out)
{
    for (const QByteArray& line : all.split('\n')) {
        const qsizetype sp = line.indexOf(' ');
        if (sp > 0) out.insert(QString::fromUtf8(line.left(sp)), QString::fromUtf8(line.mid(sp + 1)));
    }
}

QMap<QString, QString> runPair(const QStringList& first, const QStringList& second)
{
    QMap<QString, QString> out;
    Child a;
    if (!a.start(first)) return out;
    QProcess b;
    b.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    b.start(QCoreApplication::applicationFilePath(), second);
    b.waitForFinished(-1);
    if (!a.process.waitForFinished(60'000)) a.stop();
    takeLines(a.early + a.process.readAllStandardOutput(), out);
    takeLines(b.readAllStandardOutput(), out);
    return out;
}

QByteArray sha(const QString& path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (f.open(QIODevice::ReadOnly)) h.addData(&f);
    return h.result().toHex();
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0.0 : v[v.size() / 2];
}

// A file of mib MiB whose bytes differ everywhere.
bool writeSource(const QString& path, qint64 mib)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    QByteArray chunk(1024 * 1024, Qt::Uninitialized);
    for (qint64 i = 0; i < mib; ++i) {
        for (qsizetype j = 0; j < chunk.size(); ++j) chunk[j] = static_cast<char>((i * 7919 + j * 31) & 0xFF);
        if (f.write(chunk) != chunk.size()) return false;
    }
    return true;
}

// who: "" for our endpoints, "model-" for the windowed model's.
void printMemory(const QMap<QString, QString>& r, const QString& who = QString())
{
    for (const char* side : {"send", "recv"}) {
        const auto mib = [&](const char* what) {
            return r.value(who + QLatin1String(side) + QLatin1String(what), QStringLiteral("-1")).toDouble() / 1024;
        };
        const double start = mib("-rss-start"), tenth = mib("-rss-tenth"), most = mib("-rss-most");
        const double process = mib("-rss-process");
        if (start < 0) continue;
        const QString after = tenth < 0
                                  ? QStringLiteral("a tenth of the file not reached")
                                  : QStringLiteral("%1 MiB more after the first tenth").arg(most - tenth, 0, 'f', 1);
        const QString window = process < 0 ? QString()
                                           : QStringLiteral(" (%1 MiB before its main window was up: %2 MiB over that)")
                                                 .arg(process, 0, 'f', 1)
                                                 .arg(most - process, 0, 'f', 1);
        std::printf("resident memory of the %s%s: %.1f MiB at the start, at most %.1f MiB: %+.1f MiB over the start, "
                    "%s%s\n",
                    who.isEmpty() ? "" : "model's ", side[0] == 's' ? "sender" : "recipient", start, most, most - start,
                    qPrintable(after), qPrintable(window));
    }
}

int drive(qint64 mib, int rounds)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    const QString target = dir.filePath(QStringLiteral("received.bin"));
    if (!writeSource(source, mib)) return 2;
    // Rounds alternate the two, so a busy machine slows both alike; the
    // medians are reported.
    const QString blocks = QString::number(mib * 256);
    QList<double> ceilings, speeds, ratios;
    QMap<QString, QString> ours, bare;
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        bare = runPair({QStringLiteral("--bare-recv"), blocks}, {QStringLiteral("--bare-send"), blocks});
        QFile::remove(target);
        ours = runPair({QStringLiteral("--recv"), target}, {QStringLiteral("--send"), source});
        // A round that did not move the file (or the bare pair that did not
        // run) says nothing about speed: it is reported and left out.
        if (bare.value(QStringLiteral("bare")).toDouble() <= 0
            || !ours.value(QStringLiteral("send-notice")).startsWith(QLatin1String("Send Complete"))) {
            std::printf("round %d: FAILED (bare %s, notice %s)\n", round + 1,
                        qPrintable(bare.value(QStringLiteral("bare"), QStringLiteral("none"))),
                        qPrintable(ours.value(QStringLiteral("send-notice"), QStringLiteral("none"))));
            ++failed;
            continue;
        }
        ceilings << bare.value(QStringLiteral("bare")).toDouble();
        speeds << ours.value(QStringLiteral("ours")).toDouble();
        ratios << (ceilings.last() > 0 ? speeds.last() / ceilings.last() : 0.0);
        std::printf("round %d: ceiling %8.2f MiB/s, ours %8.2f MiB/s, ratio %.2f\n", round + 1, ceilings.last(),
                    speeds.last(), ratios.last());
    }
    std::printf("file: %lld MiB, %lld blocks of 4096 bytes, %d rounds (%d failed)\n", mib, mib * 256, rounds, failed);
    std::printf("ceiling (bare SEND/RECV pair): %8.2f MiB/s (median)\n", median(ceilings));
    std::printf("our transfer, windows shown:   %8.2f MiB/s (median)\n", median(speeds));
    std::printf("ratio: %.2f (median of the rounds)\n", median(ratios));
    printMemory(ours);
    std::printf("longest event loop pause (last round): sender %s ms, recipient %s ms\n",
                qPrintable(ours.value(QStringLiteral("send-pause"))),
                qPrintable(ours.value(QStringLiteral("recv-pause"))));
    std::printf("processor time (last round): bare sender %s ms, recipient %s ms; our sender %s ms, recipient %s ms\n",
                qPrintable(bare.value(QStringLiteral("bare-send-cpu"))),
                qPrintable(bare.value(QStringLiteral("bare-recv-cpu"))),
                qPrintable(ours.value(QStringLiteral("send-cpu"))), qPrintable(ours.value(QStringLiteral("recv-cpu"))));
    std::printf("notices: %s / %s\n", qPrintable(ours.value(QStringLiteral("send-notice"))),
                qPrintable(ours.value(QStringLiteral("recv-notice"))));
    const bool same = sha(source) == sha(target);
    std::printf("received file identical: %s\n", same ? "yes" : "NO");
    return same && failed == 0 ? 0 : 1;
}

struct LinkOptions {
    QList<int> roundTripsMs{0, 10, 50, 150};
    double mbit = 100;
    qint64 mib = 100;
    int limitSeconds = 60;
    int rounds = 1;
};

// The round trip whose row has a goal, and the goal: the share of the plain
// stream the transfer reaches between two programs.
constexpr int kGoalRoundTripMs = 50;
constexpr double kGoalShare = 0.8;

int driveLink(const LinkOptions& o)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    const QString target = dir.filePath(QStringLiteral("received.bin"));
    if (!writeSource(source, o.mib)) return 2;
    const QString bytes = QString::number(o.mib * 1024 * 1024);
    const QString rate = o.mbit > 0 ? QStringLiteral("%1 Mbit/s").arg(o.mbit) : QStringLiteral("no rate limit");
    std::printf("link: %s each way, a queue of %.0f ms; a %lld MiB file; %d round(s) per row; "
                "a transfer is stopped after %d s\n",
                qPrintable(rate), DelayedLinkQueueMs, o.mib, o.rounds, o.limitSeconds);
    int failed = 0;
    for (const int rtt : o.roundTripsMs) {
        Child relay;
        if (!relay.start({QStringLiteral("--relay"), QString::number(rtt / 2.0), QString::number(o.mbit * 1e6)})) {
            std::printf("%d ms: FAILED (the relay did not start)\n", rtt);
            ++failed;
            continue;
        }
        QList<double> streams, speeds, ratios, models, modelRatios;
        QMap<QString, QString> ours, model;
        QString partial;
        bool identical = true;
        for (int round = 0; round < o.rounds; ++round) {
            const QMap<QString, QString> stream = runPair({QStringLiteral("--stream-recv"), bytes},
                                                          {QStringLiteral("--stream-send"), source, kRelayAddress});
            QFile::remove(target);
            ours = runPair({QStringLiteral("--recv"), target},
                           {QStringLiteral("--send"), source, kRelayAddress, QString::number(o.limitSeconds * 1000)});
            const double ceiling = stream.value(QStringLiteral("stream")).toDouble();
            const double speed = ours.value(QStringLiteral("ours")).toDouble();
            partial = ours.value(QStringLiteral("partial"));
            const bool complete = ours.value(QStringLiteral("send-notice")).startsWith(QLatin1String("Send Complete"));
            if (ceiling <= 0 || speed <= 0 || (!complete && partial.isEmpty())) {
                std::printf("%d ms, round %d: FAILED (stream %s, notice %s)\n", rtt, round + 1,
                            qPrintable(stream.value(QStringLiteral("stream"), QStringLiteral("none"))),
                            qPrintable(ours.value(QStringLiteral("send-notice"), QStringLiteral("none"))));
                ++failed;
                continue;
            }
            if (complete) identical = identical && sha(source) == sha(target);
            QFile::remove(target);
            model = runPair({QStringLiteral("--model-recv"), target},
                            {QStringLiteral("--model-send"), source, kRelayAddress});
            const double modelSpeed = model.value(QStringLiteral("model")).toDouble();
            identical = identical && modelSpeed > 0 && sha(source) == sha(target);
            streams << ceiling;
            speeds << speed;
            ratios << speed / ceiling;
            models << modelSpeed;
            modelRatios << modelSpeed / ceiling;
            std::printf("%d ms, round %d: plain stream %8.3f MiB/s, ours %8.3f MiB/s%s, ratio %.3f; "
                        "windowed model %8.3f MiB/s, ratio %.3f\n",
                        rtt, round + 1, ceiling, speed,
                        partial.isEmpty() ? "" : qPrintable(QStringLiteral(" (stopped after %1 s)").arg(partial)),
                        speed / ceiling, modelSpeed, modelSpeed / ceiling);
        }
        relay.stop();
        if (streams.isEmpty()) continue;
        printMemory(ours);
        printMemory(model, QStringLiteral("model-"));
        if (!identical) {
            std::printf("%d ms: the received file differs\n", rtt);
            ++failed;
        }
        const double share = median(ratios);
        const bool goal = rtt == kGoalRoundTripMs;
        const QString now =
            QStringLiteral("%1 MiB/s%2")
                .arg(median(speeds), 0, 'f', 3)
                .arg(partial.isEmpty() ? QString() : QStringLiteral(" (first %1 s)").arg(o.limitSeconds));
        // Sealed, two programs speak the windowed transfer; PARLINO_BENCH_ENCRYPT=0, the plain protocol.
        const char* what = qEnvironmentVariable("PARLINO_BENCH_ENCRYPT", "1").toInt() ? "file between two programs"
                                                                                      : "file in the plain protocol";
        std::printf("row\t%s over a %d ms round trip at %s (%lld MiB)\t%s\t%.2f MiB/s (plain TCP stream)"
                    "\t%.3f\t%s\t%s\n",
                    what, rtt, qPrintable(rate), o.mib, qPrintable(now), median(streams), share,
                    goal ? qPrintable(QStringLiteral("at least %1").arg(kGoalShare)) : "-",
                    goal ? (share >= kGoalShare ? "met" : "not met") : "-");
        std::printf("row\twindowed model over a %d ms round trip at %s (%lld MiB)\t%.3f MiB/s\t%.2f MiB/s "
                    "(plain TCP stream)\t%.3f\t-\t-\n",
                    rtt, qPrintable(rate), o.mib, median(models), median(streams), median(modelRatios));
        std::fflush(stdout);
    }
    return failed == 0 ? 0 : 1;
}

QList<int> numbers(const QString& list)
{
    QList<int> out;
    for (const QString& n : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) out << n.toInt();
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    // The link and its ceiling need no toolkit: they start before one.
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--relay" && argc == 4) {
        const DelayedLinkConfig link{kRelayAddress.toStdString(), kPort,
                                     kRecvAddress.toStdString(),  kPort,
                                     std::atof(argv[2]),          std::atof(argv[3])};
        return RunDelayedLink(link, sayListening);
    }
    if (first == "--stream-recv" && argc == 3)
        return ReceivePlainStream(kRecvAddress.toStdString(), kPort, std::atoll(argv[2]), sayListening);
    if (first == "--stream-send" && argc == 4) {
        const double speed = SendPlainStream(argv[2], kSendAddress.toStdString(), argv[3], kPort);
        std::printf("stream %.3f\n", speed);
        return speed > 0 ? 0 : 1;
    }

    QApplication app(argc, argv);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    const QStringList args = app.arguments();
    const QString role = args.value(1);
    if (role == QLatin1String("--bare-recv")) return bareRecv(args.value(2).toLongLong());
    if (role == QLatin1String("--bare-send")) return bareSend(args.value(2).toLongLong());
    if (role == QLatin1String("--recv")) return recv(args.value(2));
    if (role == QLatin1String("--send"))
        return send(args.value(2), args.value(3, kRecvAddress), args.value(4).toLongLong());
    if (role == QLatin1String("--model-recv"))
        return ReceiveWindowedModel(kRecvAddress, kPort, args.value(2), sayListening);
    if (role == QLatin1String("--model-send"))
        return SendWindowedModel(args.value(2), kSendAddress, args.value(3), kPort);
    if (role == QLatin1String("--link")) {
        QCommandLineParser p;
        const QCommandLineOption rtt(QStringLiteral("rtt-ms"), QStringLiteral("Round trips, comma-separated."),
                                     QStringLiteral("LIST"), QStringLiteral("0,10,50,150"));
        const QCommandLineOption rate(QStringLiteral("rate-mbit"), QStringLiteral("The link's rate each way."),
                                      QStringLiteral("MBIT"), QStringLiteral("100"));
        const QCommandLineOption mib(QStringLiteral("mib"), QStringLiteral("The file's size."), QStringLiteral("MIB"),
                                     QStringLiteral("100"));
        const QCommandLineOption limit(QStringLiteral("limit-seconds"),
                                       QStringLiteral("A transfer is stopped and measured after this long."),
                                       QStringLiteral("S"), QStringLiteral("60"));
        const QCommandLineOption rounds(QStringLiteral("rounds"), QStringLiteral("Rounds per row."),
                                        QStringLiteral("N"), QStringLiteral("1"));
        p.addOptions({QCommandLineOption(QStringLiteral("link")), rtt, rate, mib, limit, rounds});
        p.process(args);
        LinkOptions o;
        o.roundTripsMs = numbers(p.value(rtt));
        o.mbit = p.value(rate).toDouble();
        o.mib = p.value(mib).toLongLong();
        o.limitSeconds = p.value(limit).toInt();
        o.rounds = std::max(1, p.value(rounds).toInt());
        return driveLink(o);
    }
    return drive(role.isEmpty() ? 256 : role.toLongLong(), args.size() > 2 ? args.value(2).toInt() : 3);
}
