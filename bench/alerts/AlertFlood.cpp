// Plays many senders of alerts against a running program: each connects from
// an address of its own in 127.0.0.0/8 (so the per-address cap does not hide
// the flood), waits for INIT, sends one ALRT and keeps the connection open.
// Prints how many were answered AAOK and ADND, how many the program turned
// away or closed, and how long a newcomer waits for its answer afterwards;
// the caller watches the program (its windows, its memory) meanwhile.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Sender {
    std::unique_ptr<QTcpSocket> socket;
    QByteArray received;
    bool closed = false;
};

QHostAddress sourceAddress(quint32 base, int i)
{
    // 127.x.y.z from the base on, skipping .0 and .255 in the last byte.
    const quint32 a = base + static_cast<quint32>(i / 254) * 256 + static_cast<quint32>(i % 254) + 1;
    return QHostAddress(a);
}

QByteArray alrt(const QHostAddress& from, int i, const QByteArray& text)
{
    return "ALRT @Name: flood" + QByteArray::number(i) + "@example.org (Flood)\n@Address: " + from.toString().toUtf8()
           + "\n@Key: NotYet\n@Alert: " + text + '\0';
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("A flood of alerts against a program's alert port."));
    p.addHelpOption();
    const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("The program's address."),
                                  QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Its alert port."), QStringLiteral("N"),
                                  QStringLiteral("18232"));
    const QCommandLineOption count(QStringLiteral("count"), QStringLiteral("Senders."), QStringLiteral("N"),
                                   QStringLiteral("400"));
    const QCommandLineOption sources(QStringLiteral("sources"),
                                     QStringLiteral("First source address (senders count up from it)."),
                                     QStringLiteral("ADDR"), QStringLiteral("127.1.0.0"));
    const QCommandLineOption bytes(QStringLiteral("text-bytes"), QStringLiteral("Bytes of each alert's text."),
                                   QStringLiteral("N"), QStringLiteral("1000"));
    const QCommandLineOption hold(QStringLiteral("hold-seconds"),
                                  QStringLiteral("How long the senders stay before the newcomer comes."),
                                  QStringLiteral("S"), QStringLiteral("5"));
    p.addOptions({host, port, count, sources, bytes, hold});
    p.process(app);

    const QHostAddress target(p.value(host));
    const quint16 targetPort = static_cast<quint16>(p.value(port).toUInt());
    const int n = p.value(count).toInt();
    const quint32 base = QHostAddress(p.value(sources)).toIPv4Address();
    const QByteArray text(p.value(bytes).toInt(), 'x');

    std::vector<Sender> senders(static_cast<size_t>(n));
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i) {
        Sender& sender = senders[static_cast<size_t>(i)];
        sender.socket = std::make_unique<QTcpSocket>();
        QTcpSocket* s = sender.socket.get();
        const QHostAddress from = sourceAddress(base, i);
        s->bind(from, 0);
        QObject::connect(s, &QIODevice::readyRead, s, [&sender, s, from, i, &text] {
            const bool first = sender.received.isEmpty();
            sender.received += s->readAll();
            if (first && sender.received.startsWith(QByteArray("INIT\0", 5))) s->write(alrt(from, i, text));
        });
        QObject::connect(s, &QAbstractSocket::disconnected, s, [&sender] { sender.closed = true; });
        s->connectToHost(target, targetPort);
    }
    while (t.elapsed() < p.value(hold).toInt() * 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    int greeted = 0, shown = 0, refused = 0, closed = 0;
    for (const Sender& s : senders) {
        greeted += s.received.startsWith(QByteArray("INIT\0", 5)) ? 1 : 0;
        shown += s.received.contains(QByteArray("AAOK\0", 5)) ? 1 : 0;
        refused += s.received.contains(QByteArray("ADND\0", 5)) ? 1 : 0;
        closed += s.closed ? 1 : 0;
    }
    std::printf("senders %d, greeted %d, AAOK %d, ADND %d, turned away or closed %d\n", n, greeted, shown, refused,
                closed);

    // A newcomer from an address of its own.
    QTcpSocket newcomer;
    const QHostAddress from(QStringLiteral("127.0.0.254"));
    newcomer.bind(from, 0);
    QElapsedTimer w;
    w.start();
    newcomer.connectToHost(target, targetPort);
    QByteArray got;
    bool sent = false;
    while (!got.contains("ADND") && !got.contains("AAOK") && w.elapsed() < 10000) {
        if (!newcomer.waitForReadyRead(100)) continue;
        got += newcomer.readAll();
        if (!sent && got.startsWith("INIT")) {
            newcomer.write(alrt(from, n, text));
            sent = true;
        }
    }
    const bool answered = got.contains("ADND") || got.contains("AAOK");
    std::printf("newcomer answered: %s after %lld ms\n", answered ? (got.contains("AAOK") ? "AAOK" : "ADND") : "no",
                static_cast<long long>(w.elapsed()));
    std::fflush(stdout);
    return answered ? 0 : 1;
}
