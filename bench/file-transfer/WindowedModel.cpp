#include "WindowedModel.h"

#include "ResidentMemory.h"

#include "filetransfer/ContentDigest.h"
#include "filetransfer/FileProtocol.h"
#include "filetransfer/PartialFiles.h"
#include "filetransfer/WindowedFlow.h"
#include "filetransfer/WindowedProtocol.h"
#include "security/SealedStream.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

using namespace WindowedProtocol;

namespace {

// Both ends seal with it: the model leaves the handshake out.
const QByteArray kKey(SealingStream::KeyBytes, 'k');
constexpr qint64 kReadBuffer = 64 * 1024;

// One end of the connection: every message sealed, frames taken apart as
// they arrive; what is buffered is one read and one frame at most.
class SealedPipe
{
public:
    using Handler = std::function<bool(QByteArrayView)>;

    SealedPipe(QTcpSocket* socket, Handler handler)
        : m_socket(socket)
        , m_handler(std::move(handler))
    {
        m_socket->setReadBufferSize(kReadBuffer);
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_socket->write(m_out.start(kKey));
        QObject::connect(m_socket, &QIODevice::readyRead, [this] { readable(); });
    }
    void send(QByteArrayView message) { m_socket->write(m_out.seal(message)); }
    qint64 unwritten() const { return m_socket->bytesToWrite(); }
    bool failed() const { return m_failed; }

private:
    void readable()
    {
        m_buffer.remove(0, m_taken);
        m_taken = 0;
        m_buffer += m_socket->readAll();
        for (;;) {
            const QByteArrayView rest = QByteArrayView(m_buffer).sliced(m_taken);
            if (!m_in.started()) {
                if (rest.size() < SealingStream::HeaderBytes) return;
                if (!m_in.start(rest.first(SealingStream::HeaderBytes), kKey)) return fail();
                m_taken += SealingStream::HeaderBytes;
                continue;
            }
            if (rest.size() < SealingStream::LengthBytes) return;
            const std::optional<qsizetype> n = OpeningStream::FrameLength(rest.first(SealingStream::LengthBytes));
            if (!n) return fail();
            if (rest.size() < SealingStream::LengthBytes + *n) return;
            const std::optional<OpeningStream::Opened> opened = m_in.open(rest.sliced(SealingStream::LengthBytes, *n));
            m_taken += SealingStream::LengthBytes + *n;
            if (!opened || opened->end || !m_handler(opened->message)) return fail();
        }
    }
    void fail()
    {
        m_failed = true;
        m_socket->abort();
        QCoreApplication::quit();
    }

    QTcpSocket* m_socket;
    Handler m_handler;
    SealingStream m_out;
    OpeningStream m_in;
    QByteArray m_buffer;
    qsizetype m_taken = 0;
    bool m_failed = false;
};

}  // namespace

int ReceiveWindowedModel(const QString& address, quint16 port, const QString& target,
                         const std::function<void()>& ready)
{
    QTcpServer server;
    if (!server.listen(QHostAddress(address), port)) return 2;
    PartialFiles store(QFileInfo(target).absolutePath() + QStringLiteral("/partial-files"));
    std::unique_ptr<PartialFile> partial;
    std::unique_ptr<ReceiveWindow> window;
    std::unique_ptr<SealedPipe> pipe;
    ContentDigest digest;
    QByteArray offered;
    bool complete = false;
    RssWatch rss([&] { return window && window->received() * 10 >= window->size(); });
    ready();

    const auto handle = [&](QByteArrayView bytes) {
        if (!window) {
            // The offer, as the sealed RQST carries it.
            const FileProtocol::Message rqst = FileProtocol::Parse(bytes);
            const std::optional<FileProtocol::Offer> o = FileProtocol::ParseRqst(rqst.args);
            const std::optional<QByteArray> d = OfferedDigest(bytes);
            if (rqst.command != FileProtocol::Command::Rqst || !o || !d) return false;
            offered = *d;
            PartialFiles::Opening opening =
                store.open(target, PartialOffer{o->id, o->fileName, o->size, offered}, QDateTime::currentDateTimeUtc());
            if (!opening.file) return false;
            partial = std::move(opening.file);
            const std::optional<QByteArray> prefix = partial->digestHeld(digest);
            if (!prefix) return false;
            window = std::make_unique<ReceiveWindow>(o->size, partial->held());
            pipe->send(BuildWant(window->offset(), window->limit(), window->offset() > 0 ? *prefix : QByteArray()));
            return true;
        }
        const Message m = Parse(bytes);
        if (m.kind == Kind::From) {
            if (!window->from(m.offset)) return false;
            if (m.offset == 0 && partial->held() > 0) {
                digest = ContentDigest();
                return partial->empty();
            }
            return true;
        }
        if (m.kind != Kind::Data || !window->data(m.data.size()) || !partial->append(m.data)) return false;
        digest.add(m.data);
        if (const auto g = window->grantDue()) pipe->send(BuildMore(g->received, g->limit));
        if (!window->complete()) return true;
        if (digest.result() != offered || !partial->commit(target)) return false;
        complete = true;
        pipe->send("DONE");
        return true;
    };
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* s = server.nextPendingConnection();
        if (pipe) {
            s->abort();
            return;
        }
        pipe = std::make_unique<SealedPipe>(s, handle);
        QObject::connect(s, &QAbstractSocket::disconnected, qApp, &QCoreApplication::quit);
    });
    QCoreApplication::exec();
    rss.print("model-recv");
    return complete ? 0 : 1;
}

int SendWindowedModel(const QString& path, const QString& bindAddress, const QString& address, quint16 port)
{
    QElapsedTimer t;
    t.start();
    QFile file(path);
    // The digest comes first: the sender computes it before it connects.
    const std::optional<QByteArray> digest = DigestFile(path, -1);
    if (!digest || !file.open(QIODevice::ReadOnly)) return 2;
    SendWindow window(file.size());
    QTcpSocket socket;
    std::unique_ptr<SealedPipe> pipe;
    QByteArray block(MaxBlock, Qt::Uninitialized), wire;
    bool done = false;
    RssWatch rss([&] { return window.received() * 10 >= window.size(); });

    // As much as the window allows, no more than the write-ahead beyond what the socket took.
    const auto pump = [&] {
        while (pipe && pipe->unwritten() < WindowedFlow::WriteAhead && window.nextBlock() > 0) {
            const qint64 n = window.nextBlock();
            if (!file.seek(window.sentBytes()) || file.read(block.data(), n) != n) {
                QCoreApplication::quit();
                return;
            }
            BuildData(QByteArrayView(block).first(n), wire);
            pipe->send(wire);
            window.sent(n);
        }
    };
    const auto handle = [&](QByteArrayView bytes) {
        const Message m = Parse(bytes);
        switch (m.kind) {
        case Kind::Want: {
            if (!window.want(m.offset, m.limit)) return false;
            const bool matches = m.offset == 0 || DigestFile(path, m.offset) == m.digest;
            pipe->send(BuildFrom(window.start(matches)));
            break;
        }
        case Kind::More:
            if (!window.more(m.received, m.limit)) return false;
            break;
        case Kind::Done:
            if (!window.mayFinish()) return false;
            done = true;
            std::printf("model %.3f\n", file.size() / (1024.0 * 1024) / (t.nsecsElapsed() / 1e9));
            socket.disconnectFromHost();
            QCoreApplication::quit();
            return true;
        default:
            return false;
        }
        pump();
        return true;
    };
    QObject::connect(&socket, &QAbstractSocket::connected, [&] {
        pipe = std::make_unique<SealedPipe>(&socket, handle);
        const FileProtocol::Offer offer{QStringLiteral("sender"), QStringLiteral("sender"),   bindAddress,
                                        QStringLiteral("NotYet"), QFileInfo(path).fileName(), file.size()};
        pipe->send(FileProtocol::BuildRqst(offer) + OfferFields(*digest));
    });
    QObject::connect(&socket, &QIODevice::bytesWritten, pump);
    QObject::connect(&socket, &QAbstractSocket::disconnected, qApp, &QCoreApplication::quit);
    socket.bind(QHostAddress(bindAddress), 0);
    socket.connectToHost(address, port);
    QCoreApplication::exec();
    rss.print("model-send");
    return done ? 0 : 1;
}
