// File transfer throughput between two processes on loopback.
//
//   ceiling   a bare pair: the recipient asks with "SEND", the sender answers
//             each with a ready-made "RECV " and 8192 digits; no UI, no disk,
//             no hex work, the same framing;
//   transfer  our sender and recipient (FileTransfers, CFileSocket) moving a
//             real file, both progress windows shown, the file written and
//             put in place, checked byte for byte afterwards.
//
// Prints MiB/s of each, their ratio, the peak resident memory of both
// transfer processes, and the longest the event loop of each went without
// a turn (a 10 ms timer measures it): the windows' responsiveness.
//
// The transfer is sealed (both endpoints have security keys), as between two
// programs by default; PARLINO_BENCH_ENCRYPT=0 runs it in the plain protocol.
//
// Run: bench_file_transfer [MiB [rounds]] (256 and 3). The parent runs the roles as children of
// itself (--bare-recv, --bare-send, --recv, --send) on 127.0.3.250/251.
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
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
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
constexpr quint16 kPort = 18235;

long peakRssKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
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
    }
};

int recv(const QString& out)
{
    Endpoint e(kRecvAddress, QStringLiteral("recipient"));
    e.ui.savePath = out;
    if (!e.files->Listen(kPort)) return 2;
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
    std::printf("recv-rss %ld\nrecv-pause %lld\nrecv-notice %s\nrecv-cpu %ld\n", peakRssKiB(), watch.longest,
                qPrintable(e.ui.lastNotice), cpuMs());
    return rc;
}

int send(const QString& path)
{
    Endpoint e(kSendAddress, QStringLiteral("sender"));
    QElapsedTimer t;
    t.start();
    LoopWatch watch;
    if (!e.files->SendFile(nullptr, path, QStringLiteral("recipient"), kRecvAddress)) return 2;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (e.ui.lastNotice.isEmpty()) return;
        const double secs = t.nsecsElapsed() / 1e9;
        std::printf("ours %.3f\nsend-notice %s\n", QFile(path).size() / (1024.0 * 1024) / secs,
                    qPrintable(e.ui.lastNotice));
        QCoreApplication::quit();
    });
    poll.start(5);
    const int rc = QCoreApplication::exec();
    std::printf("send-rss %ld\nsend-pause %lld\nsend-cpu %ld\n", peakRssKiB(), watch.longest, cpuMs());
    return rc;
}

// ---------------------------------------------------------------- the driver

QMap<QString, QString> runPair(const QStringList& first, const QStringList& second)
{
    QProcess a, b;
    for (QProcess* p : {&a, &b}) p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    a.start(QCoreApplication::applicationFilePath(), first);
    a.waitForStarted();
    QByteArray early;
    while (!early.contains("listening 1\n") && a.waitForReadyRead(30'000)) early += a.readAllStandardOutput();
    QMap<QString, QString> out;
    if (!early.contains("listening 1\n")) {
        a.kill();
        a.waitForFinished(5'000);
        return out;
    }
    b.start(QCoreApplication::applicationFilePath(), second);
    b.waitForFinished(-1);
    a.waitForFinished(60'000);
    for (QProcess* p : {&a, &b}) {
        const QByteArray all = (p == &a ? early : QByteArray()) + p->readAllStandardOutput();
        for (const QByteArray& line : all.split('\n')) {
            const qsizetype sp = line.indexOf(' ');
            if (sp > 0) out.insert(QString::fromUtf8(line.left(sp)), QString::fromUtf8(line.mid(sp + 1)));
        }
    }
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

int drive(qint64 mib, int rounds)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    const QString target = dir.filePath(QStringLiteral("received.bin"));
    {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly)) return 2;
        QByteArray chunk(1024 * 1024, Qt::Uninitialized);
        for (qint64 i = 0; i < mib; ++i) {
            for (qsizetype j = 0; j < chunk.size(); ++j) chunk[j] = static_cast<char>((i * 7919 + j * 31) & 0xFF);
            f.write(chunk);
        }
    }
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
    std::printf("peak RSS (last round): sender %s KiB, recipient %s KiB\n",
                qPrintable(ours.value(QStringLiteral("send-rss"))), qPrintable(ours.value(QStringLiteral("recv-rss"))));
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

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    const QStringList args = app.arguments();
    const QString role = args.value(1);
    if (role == QLatin1String("--bare-recv")) return bareRecv(args.value(2).toLongLong());
    if (role == QLatin1String("--bare-send")) return bareSend(args.value(2).toLongLong());
    if (role == QLatin1String("--recv")) return recv(args.value(2));
    if (role == QLatin1String("--send")) return send(args.value(2));
    return drive(role.isEmpty() ? 256 : role.toLongLong(), args.size() > 2 ? args.value(2).toInt() : 3);
}
