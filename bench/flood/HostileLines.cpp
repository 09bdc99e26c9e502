// What one accepted peer, or one stranger, can make a running program lay
// out and show. flood.sh starts the program on a private X display; run it as
//   PARLINO_FLOOD_BENCH=bench_hostile_lines bench/flood/flood.sh [BUILD] [options]
// A scripted peer asks the program for a chat and its user says Yes (xdotool
// presses Return in "Chat Request!"); then, one after the other:
//   long   single chat lines of 50, 100, 200 and 900 KB without a space, and
//          900 KB with a space every 8 characters
//   error  a stranger's ERR of 300 KB on the chat port (shown in a box)
//   alert  an alert whose nick name is 4,096 characters (its Alert! window)
//   flood  1,000,000 short lines as fast as the program takes them; then the
//          peer ends the chat and its window closes
// For each: the longest time the program's event loop kept work waiting
// (from its probe), the memory it holds and, for windows, their width.
// Figures only; nothing is judged here.
#include "DesktopSession.h"
#include "ProgramWatch.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

const QString kPeerId = QStringLiteral("peer@example.org");

// One end of a chat or alert connection, spoken by hand: NUL-framed messages.
class Peer
{
public:
    bool connect(const QString& from, const QString& host, quint16 port)
    {
        m_socket.bind(QHostAddress(from), 0);
        m_socket.connectToHost(host, port);
        return m_socket.waitForConnected(5000);
    }
    // The next whole message, waiting up to ms; empty when none came.
    QByteArray next(int ms)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            // What the event loop has read meanwhile comes first.
            m_in += m_socket.readAll();
            const qsizetype nul = m_in.indexOf('\0');
            if (nul >= 0) {
                QByteArray m = m_in.left(nul);
                m_in.remove(0, nul + 1);
                return m;
            }
            if (t.elapsed() >= ms) return {};
            m_socket.waitForReadyRead(50);
        }
    }
    void send(const QByteArray& text)
    {
        m_socket.write(text);
        m_socket.write("", 1);
    }
    QTcpSocket& socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    QByteArray m_in;
};

struct Watch {
    qint64 pid = 0;
    std::unique_ptr<ProbeReader> probe;
    std::vector<qint64> latencies;
    qint64 peakKiB = 0;

    void restart()
    {
        if (probe) probe->take();
        latencies.clear();
        peakKiB = sampleOf(pid).rssKiB;
    }
    void sample()
    {
        peakKiB = std::max(peakKiB, sampleOf(pid).rssKiB);
        if (!probe) return;
        const std::vector<qint64> got = probe->take();
        latencies.insert(latencies.end(), got.begin(), got.end());
    }
    // Runs the event loop until done() holds or ms pass, sampling every
    // 100 ms; whether done() held.
    bool until(const std::function<bool()>& done, int ms, const std::function<void()>& meanwhile = {})
    {
        QElapsedTimer t;
        t.start();
        qint64 next = 0;
        while (t.elapsed() < ms) {
            if (meanwhile) meanwhile();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (t.elapsed() >= next) {
                sample();
                next += 100;
                if (done()) return true;
            }
        }
        return false;
    }
    // Lets the program run on until its probe has told of ms of loop running
    // (the samples of a blocked loop come only once it runs again).
    void settle(int ms)
    {
        const size_t want = latencies.size() + size_t(ms / 10);
        until([&] { return latencies.size() >= want; }, 120000);
    }
    double maxMs() const { return double(percentile(latencies, 1.0)) / 1000.0; }
    double p99Ms() const { return double(percentile(latencies, 0.99)) / 1000.0; }
    double p50Ms() const { return double(percentile(latencies, 0.5)) / 1000.0; }
    qint64 rssKiB() const { return sampleOf(pid).rssKiB; }
};

// The last bytes of a file: where the line just logged is.
bool tailHolds(const QString& path, const QByteArray& text)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const qint64 size = f.size();
    f.seek(std::max<qint64>(0, size - 4096));
    return f.read(4096).contains(text);
}

QByteArray unbroken(int bytes)
{
    QByteArray b(bytes, 'x');
    for (int i = 0; i < bytes; ++i) b[i] = char('a' + i % 26);
    return b;
}

QByteArray spaced(int bytes)
{
    QByteArray b = unbroken(bytes);
    for (int i = 7; i < bytes; i += 8) b[i] = ' ';
    return b;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Long lines, long names and a flood of lines against a program."));
    p.addHelpOption();
    auto option = [&p](const char* name, const char* help, const char* value, const char* fallback) {
        QCommandLineOption o(QString::fromLatin1(name), QString::fromLatin1(help), QString::fromLatin1(value),
                             QString::fromLatin1(fallback));
        p.addOption(o);
        return o;
    };
    const auto pid = option("pid", "The program's process id (required).", "PID", "0");
    const auto probe = option("probe", "The program's event-loop probe file.", "FILE", "");
    const auto host = option("host", "The program's address.", "ADDR", "127.0.0.91");
    const auto logs = option("target-logs", "The program's log folder (logging on).", "DIR", "");
    const auto lines = option("lines", "Short lines of the flood.", "N", "1000000");
    // flood.sh hands these to every bench it runs; the chat here is the scripted peer's.
    p.addOption(QCommandLineOption(QStringLiteral("chat-program"), QString(), QStringLiteral("PATH")));
    p.process(app);

    Watch w;
    w.pid = p.value(pid).toLongLong();
    if (w.pid <= 0 || !QFile::exists(QStringLiteral("/proc/%1").arg(w.pid))) {
        std::fprintf(stderr, "bench_hostile_lines: --pid must name the running program\n");
        return 2;
    }
    if (!p.value(probe).isEmpty()) w.probe = std::make_unique<ProbeReader>(p.value(probe));
    DesktopSession session;
    session.useDisplay(qEnvironmentVariable("DISPLAY"));
    if (session.display().isEmpty() || p.value(logs).isEmpty()) {
        std::fprintf(stderr, "bench_hostile_lines: needs the X display and the log folder flood.sh gives\n");
        return 2;
    }
    const QString target = p.value(host);
    const QString log = p.value(logs) + QLatin1Char('/') + kPeerId + QStringLiteral(".txt");

    // The chat: the peer asks, the program's user says Yes.
    Peer peer;
    if (!peer.connect(QStringLiteral("127.0.0.94"), target, 18234) || !peer.next(5000).startsWith("INIT")) {
        std::fprintf(stderr, "bench_hostile_lines: the program does not greet on its chat port\n");
        return 1;
    }
    peer.send("RQST @Name: " + kPeerId.toUtf8() + " (Peer)\n@Address: 127.0.0.94:18234\n@Key: NotYet");
    const QString request = session.waitForWindow(QStringLiteral("^Chat Request!$"), 15000);
    if (request.isEmpty()) {
        std::fprintf(stderr, "bench_hostile_lines: the program's user was not asked\n");
        return 1;
    }
    const QByteArray answer = session.key(request, QStringLiteral("Return")) ? peer.next(10000) : QByteArray();
    if (!answer.startsWith("INFO")) {
        std::fprintf(stderr, "bench_hostile_lines: the chat was not accepted (%s)\n", answer.left(80).constData());
        return 1;
    }
    if (session.waitForWindow(QStringLiteral("Parlino - ") + kPeerId, 15000).isEmpty()) {
        std::fprintf(stderr, "bench_hostile_lines: no chat window\n");
        return 1;
    }
    w.until([] { return false; }, 2000);
    std::printf("start: rss %lld KiB\n", static_cast<long long>(w.rssKiB()));

    // Single long lines, each followed by a short one that tells when it is in.
    struct Long {
        const char* what;
        QByteArray text;
    };
    const Long longLines[] = {
        {"50 KB, no space", unbroken(50 * 1024)},   {"100 KB, no space", unbroken(100 * 1024)},
        {"200 KB, no space", unbroken(200 * 1024)}, {"900 KB, no space", unbroken(900 * 1024)},
        {"900 KB, spaces", spaced(900 * 1024)},
    };
    int mark = 0;
    for (const Long& l : longLines) {
        w.restart();
        const QByteArray after = "after long line " + QByteArray::number(++mark);
        peer.send("CHAT " + l.text);
        peer.send("CHAT " + after);
        const bool in = w.until([&] { return tailHolds(log, after); }, 120000);
        w.settle(1500);
        std::printf("long line %-17s: loop blocked at most %8.1f ms | rss %lld KiB%s\n", l.what, w.maxMs(),
                    static_cast<long long>(w.rssKiB()), in ? "" : " | NOT in the log");
        std::fflush(stdout);
    }

    // A stranger's ERR: the text is shown in a box.
    {
        Peer stranger;
        w.restart();
        if (stranger.connect(QStringLiteral("127.0.0.95"), target, 18234) && stranger.next(5000).startsWith("INIT")) {
            stranger.send("ERR " + unbroken(300 * 1024));
            const QString box = session.waitForWindow(QStringLiteral("^Chat Error$"), 60000);
            w.settle(1500);
            std::printf("stranger's ERR of 300 KB: loop blocked at most %8.1f ms | box %d px wide | rss %lld KiB\n",
                        w.maxMs(), box.isEmpty() ? -1 : session.windowSize(box).width(),
                        static_cast<long long>(w.rssKiB()));
            if (!box.isEmpty()) session.key(box, QStringLiteral("Return"));
            session.waitForNoWindow(QStringLiteral("^Chat Error$"), 10000);
        } else {
            std::printf("stranger's ERR: not greeted\n");
        }
        std::fflush(stdout);
    }

    // An alert from a nick name of 4,096 characters.
    {
        Peer sender;
        w.until([] { return false; }, 1000);
        const qint64 before = w.rssKiB();
        w.restart();
        if (sender.connect(QStringLiteral("127.0.0.96"), target, 18232) && sender.next(5000).startsWith("INIT")) {
            sender.send("ALRT @Name: stranger@example.org (" + unbroken(4096)
                        + ")\n@Address: 127.0.0.96\n@Key: NotYet\n@Alert: hello");
            const QString alert = session.waitForWindow(QStringLiteral("^Alert!$"), 30000);
            w.settle(1500);
            std::printf("alert from a 4,096-character nick name: loop blocked at most %8.1f ms | window %d px wide | "
                        "rss %+lld KiB\n",
                        w.maxMs(), alert.isEmpty() ? -1 : session.windowSize(alert).width(),
                        static_cast<long long>(w.rssKiB() - before));
            if (!alert.isEmpty()) session.key(alert, QStringLiteral("Escape"));
            session.waitForNoWindow(QStringLiteral("^Alert!$"), 10000);
        } else {
            std::printf("alert: not greeted\n");
        }
        std::fflush(stdout);
    }

    // The flood: short lines as fast as the program takes them.
    const int count = p.value(lines).toInt();
    w.until([] { return false; }, 1000);
    w.restart();
    const qint64 floodStart = w.rssKiB();
    int sent = 0;
    QElapsedTimer t;
    t.start();
    auto feed = [&] {
        while (sent < count && peer.socket().bytesToWrite() < 1024 * 1024) {
            QByteArray chunk;
            for (int i = 0; i < 1000 && sent < count; ++i, ++sent) {
                chunk += "CHAT line " + QByteArray::number(sent);
                chunk += '\0';
            }
            peer.socket().write(chunk);
        }
    };
    const QByteArray last = "line " + QByteArray::number(count - 1);
    const bool allIn = w.until([&] { return sent == count && tailHolds(log, last); }, 600000, feed);
    const double seconds = double(t.elapsed()) / 1000.0;
    w.settle(2000);
    std::printf(
        "flood of %d lines in %.1f s%s: loop latency p50 %.1f ms, p99 %.1f ms, max %.1f ms | rss start %lld KiB, "
        "peak %lld KiB, end %lld KiB\n",
        count, seconds, allIn ? "" : " (NOT all in the log)", w.p50Ms(), w.p99Ms(), w.maxMs(),
        static_cast<long long>(floodStart), static_cast<long long>(w.peakKiB), static_cast<long long>(w.rssKiB()));
    std::fflush(stdout);

    // The peer ends the chat: its window closes.
    peer.send("QUIT");
    peer.socket().disconnectFromHost();
    const bool closed = session.waitForNoWindow(QStringLiteral("Parlino - ") + kPeerId, 30000);
    w.until([] { return false; }, 5000);
    std::printf("chat ended%s: rss %lld KiB 5 s later\n", closed ? ", window closed" : " (window still open)",
                static_cast<long long>(w.rssKiB()));
    return 0;
}
