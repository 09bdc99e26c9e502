// Floods a running program on every port at once and watches it meanwhile.
// Phases, one after the other, against each TCP port given:
//   open     N connections at once that send nothing
//   garbage  G connections that send random bytes without end
//   slow     S connections that send one byte a second
//   stall    T connections that send the start of a valid opening and stop
// then, on the chat port from one address only (oneaddr), connections that
// send a command nobody knows and stay, beside connections that send chat
// requests again and again, and then D forged directory replies (right checksum, random fields, random
// source addresses) to the program's UDP port. Every connection comes from an
// address of its own in 127.0.0.0/8, so the per-address caps do not hide the
// flood.
//
// Watched every 100 ms: the program's resident memory and open descriptors
// (/proc/PID), and, from the program's event-loop probe file (it runs one when
// PARLINO_EVENT_LOOP_PROBE names a file), how long its window's event loop
// kept work waiting. Halfway through each phase, with --chat-program, a real
// chat that another program opened with the flooded one before the flood
// carries a line each way, and a third program makes a new chat request that
// the flooded program's user must see and take (see ChatCheck). At the end of each phase a
// newcomer from an address of its own must still be greeted with INIT on the
// chat port. The figures are printed per phase and overall; the exit status
// is 0 when the goals hold (99th percentile under 100 ms, memory back within
// 10 MiB of the start, descriptors back to the start, every newcomer greeted,
// every chat line delivered, every new request taken).
#include "DirectoryWire.h"
#include "ProgramWatch.h"
#ifdef PARLINO_FLOOD_CHAT_CHECK
#include "ChatCheck.h"
#endif

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wire = parlino::directory::wire;

namespace {

QHostAddress sourceAddress(quint32 base, int i)
{
    // 127.x.y.z from the base on, skipping .0 and .255 in the last byte.
    const quint32 a = base + static_cast<quint32>(i / 254) * 256 + static_cast<quint32>(i % 254) + 1;
    return QHostAddress(a);
}

struct Flood {
    QHostAddress target;
    std::vector<quint16> ports;
    quint32 sources = 0;
    qint64 pid = 0;
    std::unique_ptr<ProbeReader> probe;
    Sample start;
    Sample peak;
    std::vector<qint64> allLatencies;
    bool everyNewcomerGreeted = true;
#ifdef PARLINO_FLOOD_CHAT_CHECK
    std::unique_ptr<ChatCheck> chat;
#endif
    bool everyLineDelivered = true;
    bool everyRequestTaken = true;

    // A line each way through the real chat, if there is one: what it took.
    std::string chatLines(const char* phase)
    {
#ifdef PARLINO_FLOOD_CHAT_CHECK
        if (!chat) return {};
        const ChatCheck::Exchange e = chat->exchange(QString::fromLatin1(phase));
        auto one = [this](qint64 ms) {
            if (ms < 0) {
                everyLineDelivered = false;
                return std::string("NOT delivered");
            }
            return std::to_string(ms) + " ms";
        };
        std::string line = " | chat line to it " + one(e.toTarget) + ", from it " + one(e.fromTarget);
        if (e.boxesClosed > 0) line += " (after closing " + std::to_string(e.boxesClosed) + " notice boxes)";
        // A new request as well, not only the chat opened before the flood.
        const ChatCheck::Request r = chat->newRequest();
        if (r.ms < 0) everyRequestTaken = false;
        line +=
            " | new request " + (r.ms < 0 ? std::string("NOT taken") : "taken after " + std::to_string(r.ms) + " ms");
        if (r.answeredFirst > 0) line += " (" + std::to_string(r.answeredFirst) + " answered before it)";
        return line;
#else
        (void)phase;
        return {};
#endif
    }

    // Runs the event loop for ms, sampling the program every 100 ms; returns
    // the probe's latencies meanwhile.
    std::vector<qint64> watch(int ms, const std::function<void()>& everySecond = {})
    {
        std::vector<qint64> latencies;
        QElapsedTimer t;
        t.start();
        qint64 nextSample = 0, nextSecond = 1000;
        while (t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (t.elapsed() >= nextSample) {
                const Sample s = sampleOf(pid);
                peak.rssKiB = std::max(peak.rssKiB, s.rssKiB);
                peak.fds = std::max(peak.fds, s.fds);
                if (probe) {
                    const std::vector<qint64> got = probe->take();
                    latencies.insert(latencies.end(), got.begin(), got.end());
                }
                nextSample += 100;
            }
            if (everySecond && t.elapsed() >= nextSecond) {
                everySecond();
                nextSecond += 1000;
            }
        }
        allLatencies.insert(allLatencies.end(), latencies.begin(), latencies.end());
        return latencies;
    }

    // A well-behaved peer from an address none of the flood uses: how long
    // until the chat port greets it, or -1 when it is not greeted in 10 s.
    qint64 newcomer(quint16 chatPort)
    {
        QTcpSocket s;
        s.bind(QHostAddress(QStringLiteral("127.0.0.254")), 0);
        QElapsedTimer w;
        w.start();
        s.connectToHost(target, chatPort);
        QByteArray got;
        while (w.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            got += s.readAll();
            if (got.startsWith("INIT")) return w.elapsed();
        }
        return -1;
    }

    void report(const char* phase, const std::vector<qint64>& latencies, qint64 greetedMs, int opened,
                int closedByProgram, const std::string& chatResult)
    {
        const Sample now = sampleOf(pid);
        std::printf("%-8s connections %5d, closed by the program %5d | loop latency p50 %6.1f ms, p99 %6.1f ms, "
                    "max %6.1f ms (%zu samples) | rss %6lld KiB, fds %4d | newcomer %s",
                    phase, opened, closedByProgram, double(percentile(latencies, 0.5)) / 1000.0,
                    double(percentile(latencies, 0.99)) / 1000.0, double(percentile(latencies, 1.0)) / 1000.0,
                    latencies.size(), static_cast<long long>(now.rssKiB), now.fds,
                    greetedMs >= 0 ? "greeted" : "NOT greeted");
        if (greetedMs >= 0) std::printf(" after %lld ms", static_cast<long long>(greetedMs));
        std::printf("%s\n", chatResult.c_str());
        std::fflush(stdout);
        if (greetedMs < 0) everyNewcomerGreeted = false;
    }
};

// The start of a valid opening for each port: what a real peer sends first,
// cut before its end so that the opening never completes.
QByteArray openingStart(quint16 port)
{
    switch (port) {
    case 18234:  // chat: a chat request, without its NUL
        return "RQST @Name: flood@example.org (Flood)\n@Address: 127.0.0.1:18234\n@Key: Not";
    case 18232:  // alert: an alert, without its NUL
        return "ALRT @Name: flood@example.org (Flood)\n@Address: 127.0.0.1\n@Key: NotYet\n@Alert: hel";
    case 18233: {  // ads: half of a 72-byte header
        QByteArray h(36, '\0');
        h[0] = 72;
        h.replace(2, 5, "a.bmp");
        return h;
    }
    default:  // files and anything else: a few bytes of a request
        return "RQST ";
    }
}

enum class Kind { Open, Garbage, Slow, Stall };

// From one address, on the chat port: connections that send a command nobody
// knows and stay, beside connections that send chat requests and, when the
// program closes them (REGR), come back with the next, until `total` requests
// went; as many at once as the program takes from one address. Returns how
// many requests went and how many the program refused.
struct OneAddressResult {
    int requests = 0;
    int refused = 0;
};
OneAddressResult oneAddressPhase(Flood& f, int unknown, int askers, int total, int seconds)
{
    const QHostAddress from = sourceAddress(f.sources, 0);
    struct Conn {
        std::unique_ptr<QTcpSocket> socket;
        bool asks = false;
        QByteArray got;
    };
    std::deque<Conn> conns;
    OneAddressResult result;
    const QByteArray rqst("RQST @Name: flood@example.org (Flood)\n@Address: 127.1.0.1:18234\n@Key: NotYet");
    std::function<void(bool)> open = [&](bool asks) {
        conns.push_back(Conn{std::make_unique<QTcpSocket>(), asks, {}});
        Conn& c = conns.back();
        QTcpSocket* s = c.socket.get();
        s->bind(from, 0);
        QObject::connect(s, &QIODevice::readyRead, s, [&c, &result, rqst, s] {
            const bool greeted = c.got.startsWith("INIT");
            c.got += s->readAll();
            if (!greeted && c.got.startsWith("INIT")) {
                s->write(c.asks ? rqst + QByteArray(1, '\0') : QByteArray("WHAT", 5));
                if (c.asks) ++result.requests;
            }
        });
        QObject::connect(s, &QAbstractSocket::disconnected, s, [&c, &result, &open, total] {
            if (!c.asks) return;
            if (c.got.contains("REGR")) ++result.refused;
            c.asks = false;  // this one is done; the next comes
            if (result.requests >= total) return;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [&open] { open(true); }, Qt::QueuedConnection);
        });
        s->connectToHost(f.target, 18234);
    };
    for (int i = 0; i < unknown; ++i) open(false);
    for (int i = 0; i < askers; ++i) open(true);
    int second = 0;
    std::string chatResult;
    std::vector<qint64> latencies = f.watch(seconds * 1000, [&] {
        if (++second == std::max(1, seconds / 2)) chatResult = f.chatLines("oneaddr");
    });
    // No more come once the phase is over.
    open = [](bool) {};
    const qint64 greeted = f.newcomer(18234);
    f.report("oneaddr", latencies, greeted, int(conns.size()), result.refused, chatResult);
    std::printf("(one address: %d chat requests sent, %d answered REGR at once)\n", result.requests, result.refused);
    for (Conn& c : conns) c.socket->abort();
    f.watch(100);
    conns.clear();
    f.watch(1000);
    return result;
}

int runPhase(Flood& f, Kind kind, int perPort, int seconds, const char* name)
{
    struct Conn {
        std::unique_ptr<QTcpSocket> socket;
        quint16 port = 0;
        bool closed = false;
    };
    std::vector<Conn> conns;
    conns.reserve(size_t(perPort) * f.ports.size());
    int closedByProgram = 0;
    for (quint16 port : f.ports) {
        for (int i = 0; i < perPort; ++i) {
            conns.push_back(Conn{std::make_unique<QTcpSocket>(), port});
        }
    }
    QRandomGenerator rng(0x5eed);
    const QByteArray garbageBlock = [&] {
        QByteArray b(16384, '\0');
        for (char& c : b) c = char(rng.generate() & 0xff);
        return b;
    }();
    for (size_t i = 0; i < conns.size(); ++i) {
        Conn& c = conns[i];
        QTcpSocket* s = c.socket.get();
        s->bind(sourceAddress(f.sources, int(i % size_t(perPort))), 0);
        QObject::connect(s, &QAbstractSocket::disconnected, s, [&c, &closedByProgram] {
            if (!c.closed) ++closedByProgram;
            c.closed = true;
        });
        QObject::connect(s, &QIODevice::readyRead, s, [s] { s->readAll(); });
        if (kind == Kind::Garbage) {
            // Keeps the pipe full: more as soon as the last block is gone.
            QObject::connect(s, &QAbstractSocket::connected, s, [s, &garbageBlock] { s->write(garbageBlock); });
            QObject::connect(s, &QIODevice::bytesWritten, s, [s, &garbageBlock] {
                if (s->bytesToWrite() == 0) s->write(garbageBlock);
            });
        } else if (kind == Kind::Stall) {
            const QByteArray opening = openingStart(c.port);
            QObject::connect(s, &QAbstractSocket::connected, s, [s, opening] { s->write(opening); });
        }
        s->connectToHost(f.target, c.port);
    }
    int second = 0;
    std::string chatResult;
    std::vector<qint64> latencies = f.watch(seconds * 1000, [&] {
        if (++second == std::max(1, seconds / 2)) chatResult = f.chatLines(name);
        if (kind != Kind::Slow) return;
        for (Conn& c : conns) {
            if (!c.closed && c.socket->state() == QAbstractSocket::ConnectedState) c.socket->write("x", 1);
        }
    });
    const qint64 greeted = f.newcomer(18234);
    f.report(name, latencies, greeted, int(conns.size()), closedByProgram, chatResult);
    for (Conn& c : conns) {
        c.closed = true;
        c.socket->abort();
    }
    conns.clear();
    f.watch(1000);
    return closedByProgram;
}

void datagramPhase(Flood& f, quint16 udpPort, int count)
{
    // Forged replies in every opcode, each framed with its right checksum so
    // it reaches the program's decoding, from sockets bound to many addresses.
    constexpr int kSenders = 64;
    std::vector<int> fds;
    for (int i = 0; i < kSenders; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(sourceAddress(f.sources, i * 7).toIPv4Address());
        ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from);
        fds.push_back(fd);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(udpPort);
    to.sin_addr.s_addr = htonl(f.target.toIPv4Address());
    QRandomGenerator rng(0xd47a);
    const std::uint8_t opcodes[] = {wire::DefaultAppCode, wire::OpQuery, wire::OpRefused, wire::OpUnregister, 'x'};
    int sent = 0;
    QElapsedTimer t;
    t.start();
    std::vector<qint64> latencies;
    std::string chatResult;
    while (sent < count) {
        // Halfway, the chat's lines go while the rest is still to come.
        if (sent >= count / 2 && chatResult.empty()) chatResult = f.chatLines("udp");
        for (int burst = 0; burst < 500 && sent < count; ++burst, ++sent) {
            std::vector<std::uint8_t> body;
            body.push_back(opcodes[rng.bounded(int(sizeof opcodes))]);
            const int fields = int(rng.bounded(5));
            for (int k = 0; k < fields; ++k) {
                const int len = int(rng.bounded(40));
                for (int b = 0; b < len; ++b) body.push_back(std::uint8_t('0' + rng.bounded(75)));
                body.push_back(0);
            }
            const wire::Bytes datagram = wire::FrameDatagram(body);
            const int fd = fds[size_t(sent % kSenders)];
            ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        const std::vector<qint64> got = f.watch(5);
        latencies.insert(latencies.end(), got.begin(), got.end());
    }
    const std::vector<qint64> after = f.watch(2000);
    latencies.insert(latencies.end(), after.begin(), after.end());
    for (int fd : fds) ::close(fd);
    std::printf("(%d datagrams in %lld ms)\n", count, static_cast<long long>(t.elapsed()));
    f.report("udp", latencies, f.newcomer(18234), count, 0, chatResult);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Floods a running program on every port and watches it."));
    p.addHelpOption();
    auto option = [&p](const char* name, const char* help, const char* value, const char* fallback) {
        QCommandLineOption o(QString::fromLatin1(name), QString::fromLatin1(help), QString::fromLatin1(value),
                             QString::fromLatin1(fallback));
        p.addOption(o);
        return o;
    };
    const auto pid = option("pid", "The program's process id (required).", "PID", "0");
    const auto probe = option("probe", "The program's event-loop probe file.", "FILE", "");
    const auto host = option("host", "The program's address.", "ADDR", "127.0.0.1");
    const auto ports = option("tcp-ports", "Its TCP ports.", "LIST", "18234,18232,18233,18235");
    const auto udp = option("udp-port", "Its directory reply port.", "N", "18231");
    const auto open = option("open", "Silent connections per port.", "N", "1000");
    const auto garbage = option("garbage", "Connections per port sending garbage.", "N", "200");
    const auto slow = option("slow", "Connections per port sending a byte a second.", "N", "200");
    const auto stall = option("stall", "Connections per port stalling in their opening.", "N", "200");
    const auto oneUnknown =
        option("one-address-unknown", "Connections from one address sending an unknown command.", "N", "24");
    const auto oneAskers =
        option("one-address-askers", "Connections from that address sending chat requests, again and again.", "N", "8");
    const auto oneRequests =
        option("one-address-requests", "Chat requests those connections send in all.", "N", "7000");
    const auto datagrams = option("datagrams", "Forged datagrams to the UDP port.", "N", "100000");
    const auto seconds = option("seconds", "How long each connection phase lasts.", "S", "10");
    const auto settle = option("settle", "Seconds allowed after the flood for memory to come back.", "S", "10");
    const auto sources = option("sources", "First source address.", "ADDR", "127.1.0.0");
    const auto chatProgram = option(
        "chat-program", "Another Parlino program that keeps a chat with the flooded one (needs $DISPLAY).", "PATH", "");
    const auto chatAddress = option("chat-address", "The other program's address.", "ADDR", "127.0.0.92");
    const auto askerAddress = option(
        "asker-address", "The address of the program that makes a new request in every phase.", "ADDR", "127.0.0.93");
    const auto targetLogs = option("target-logs", "The flooded program's log folder (logging on).", "DIR", "");
    p.process(app);

    // Thousands of sockets at once.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    Flood f;
    f.pid = p.value(pid).toLongLong();
    if (f.pid <= 0 || !QFile::exists(QStringLiteral("/proc/%1").arg(f.pid))) {
        std::fprintf(stderr, "bench_flood: --pid must name the running program\n");
        return 2;
    }
    f.target = QHostAddress(p.value(host));
    for (const QString& s : p.value(ports).split(QLatin1Char(','), Qt::SkipEmptyParts))
        f.ports.push_back(quint16(s.toUInt()));
    f.sources = QHostAddress(p.value(sources)).toIPv4Address();
    if (!p.value(probe).isEmpty()) f.probe = std::make_unique<ProbeReader>(p.value(probe));
    const int phaseSeconds = p.value(seconds).toInt();

    if (!p.value(chatProgram).isEmpty()) {
#ifdef PARLINO_FLOOD_CHAT_CHECK
        f.chat = std::make_unique<ChatCheck>();
        QString why;
        if (!f.chat->open(p.value(chatProgram), p.value(host), p.value(chatAddress), p.value(askerAddress),
                          p.value(targetLogs), &why)) {
            std::fprintf(stderr, "bench_flood: no chat with the flooded program: %s\n", qPrintable(why));
            return 2;
        }
        std::printf("quiet: chat open%s\n", f.chatLines("quiet").c_str());
#else
        std::fprintf(stderr, "bench_flood: built without the chat check (it needs the tests' desktop session)\n");
        return 2;
#endif
    }
    f.watch(1000);  // the probe's samples so far are left out
    f.start = sampleOf(f.pid);
    f.allLatencies.clear();
    std::printf("start: rss %lld KiB, fds %d\n", static_cast<long long>(f.start.rssKiB), f.start.fds);
    runPhase(f, Kind::Open, p.value(open).toInt(), phaseSeconds, "open");
    runPhase(f, Kind::Garbage, p.value(garbage).toInt(), phaseSeconds, "garbage");
    runPhase(f, Kind::Slow, p.value(slow).toInt(), phaseSeconds, "slow");
    runPhase(f, Kind::Stall, p.value(stall).toInt(), phaseSeconds, "stall");
    oneAddressPhase(f, p.value(oneUnknown).toInt(), p.value(oneAskers).toInt(), p.value(oneRequests).toInt(),
                    phaseSeconds);
    datagramPhase(f, quint16(p.value(udp).toUInt()), p.value(datagrams).toInt());

    f.watch(p.value(settle).toInt() * 1000);
    const Sample end = sampleOf(f.pid);
    const qint64 p99 = percentile(f.allLatencies, 0.99);
    const qint64 grown = end.rssKiB - f.start.rssKiB;
    std::printf("overall: loop latency p99 %.1f ms, max %.1f ms (%zu samples); rss start %lld KiB, peak %lld KiB, "
                "end %lld KiB (%+lld KiB); fds start %d, peak %d, end %d\n",
                double(p99) / 1000.0, double(percentile(f.allLatencies, 1.0)) / 1000.0, f.allLatencies.size(),
                static_cast<long long>(f.start.rssKiB), static_cast<long long>(f.peak.rssKiB),
                static_cast<long long>(end.rssKiB), static_cast<long long>(grown), f.start.fds, f.peak.fds, end.fds);
    const bool latencyOk = f.probe ? (p99 >= 0 && p99 < 100000) : true;
    const bool ok = latencyOk && grown <= 10 * 1024 && end.fds <= f.start.fds && f.everyNewcomerGreeted
                    && f.everyLineDelivered && f.everyRequestTaken;
    std::printf("goals %s\n", ok ? "met" : "NOT met");
    return ok ? 0 : 1;
}
