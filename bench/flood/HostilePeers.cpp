// Plays many hostile peers against a running program: each connects from an
// address of its own in 127.0.0.0/8 (so the per-address cap does not hide
// the flood), waits for INIT and then misbehaves in the chosen way. Prints
// how many were greeted, how many the program turned away, and how long a
// newcomer waits for its INIT afterwards; the caller watches the program
// (its windows, its memory) meanwhile.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Peer {
    std::unique_ptr<QTcpSocket> socket;
    bool greeted = false;
    bool closed = false;
};

QHostAddress sourceAddress(quint32 base, int i)
{
    // 127.x.y.z from the base on, skipping .0 and .255 in the last byte.
    const quint32 a = base + static_cast<quint32>(i / 254) * 256 + static_cast<quint32>(i % 254) + 1;
    return QHostAddress(a);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Hostile peers against a program's chat port."));
    p.addHelpOption();
    const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("The program's address."),
                                  QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Its chat port."), QStringLiteral("N"),
                                  QStringLiteral("18234"));
    const QCommandLineOption mode(QStringLiteral("mode"),
                                  QStringLiteral("unknown: each sends a command nobody knows; "
                                                 "hold: each sends a megabyte and never a NUL."),
                                  QStringLiteral("MODE"), QStringLiteral("unknown"));
    const QCommandLineOption count(QStringLiteral("count"), QStringLiteral("Peers."), QStringLiteral("N"),
                                   QStringLiteral("400"));
    const QCommandLineOption sources(QStringLiteral("sources"),
                                     QStringLiteral("First source address (peers count up from it)."),
                                     QStringLiteral("ADDR"), QStringLiteral("127.1.0.0"));
    const QCommandLineOption hold(QStringLiteral("hold-seconds"),
                                  QStringLiteral("How long the peers stay before the newcomer comes."),
                                  QStringLiteral("S"), QStringLiteral("5"));
    p.addOptions({host, port, mode, count, sources, hold});
    p.process(app);

    const QHostAddress target(p.value(host));
    const quint16 targetPort = static_cast<quint16>(p.value(port).toUInt());
    const int n = p.value(count).toInt();
    const bool holding = p.value(mode) == QLatin1String("hold");
    const quint32 base = QHostAddress(p.value(sources)).toIPv4Address();
    const QByteArray megabyte(1024 * 1024, 'x');

    std::vector<Peer> peers(static_cast<size_t>(n));
    int greeted = 0, closed = 0;
    for (int i = 0; i < n; ++i) {
        Peer& peer = peers[static_cast<size_t>(i)];
        peer.socket = std::make_unique<QTcpSocket>();
        QTcpSocket* s = peer.socket.get();
        s->bind(sourceAddress(base, i), 0);
        QObject::connect(s, &QIODevice::readyRead, s, [&, s] {
            const QByteArray got = s->readAll();
            if (!peer.greeted && got.startsWith("INIT")) {
                peer.greeted = true;
                ++greeted;
                if (holding) {
                    s->write(megabyte);
                } else {
                    s->write(QByteArray("WHAT\0", 5));
                }
            }
        });
        QObject::connect(s, &QAbstractSocket::disconnected, s, [&] {
            if (!peer.closed) ++closed;
            peer.closed = true;
        });
        s->connectToHost(target, targetPort);
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < p.value(hold).toInt() * 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::printf("peers %d, greeted %d, turned away or closed %d\n", n, greeted, closed);

    // A newcomer from an address of its own.
    QTcpSocket newcomer;
    newcomer.bind(QHostAddress(QStringLiteral("127.0.0.254")), 0);
    QElapsedTimer w;
    w.start();
    newcomer.connectToHost(target, targetPort);
    bool gotInit = false;
    while (!gotInit && w.elapsed() < 10000) {
        if (newcomer.waitForReadyRead(100)) gotInit = newcomer.readAll().startsWith("INIT");
    }
    std::printf("newcomer greeted: %s after %lld ms\n", gotInit ? "yes" : "no", static_cast<long long>(w.elapsed()));
    std::fflush(stdout);
    return gotInit ? 0 : 1;
}
