#include "security/PeerConnection.h"

#include "base/net/ServiceListener.h"
#include "security/SecurityService.h"
#include "security/SecurityTexts.h"

#include <QTcpSocket>

PeerConnection::PeerConnection(SecurityService& security, const QHostAddress& listenAddress, Options options,
                               Handlers handlers, QObject* parent)
    : QObject(parent)
    , m_security(security)
    , m_listenAddress(listenAddress)
    , m_options(options)
    , m_handlers(std::move(handlers))
    , m_link(options.messageCap, options.budget, options.sealedMessageCap)
{
    m_link.setWriter([this](QByteArrayView bytes) { return WriteToPeer(m_socket, bytes, m_options.flushEachWrite); });
    m_connect.setSingleShot(true);
    connect(&m_connect, &QTimer::timeout, this, [this] {
        if (m_phase == Phase::Connecting) m_handlers.connected(false);
    });
    m_opening.setSingleShot(true);
    connect(&m_opening, &QTimer::timeout, this, [this] {
        if (m_phase != Phase::Destroyed) m_handlers.openingExpired();
    });
}

PeerConnection::~PeerConnection() { close(); }

// ---------------------------------------------------------------- opening and ending

void PeerConnection::attach(QTcpSocket* socket)
{
    m_socket = socket;
    socket->setParent(this);
    socket->setReadBufferSize(ReadBufferSize);
    // Writes are gathered per turn of the event loop, or go out at once:
    // waiting for more would only hold the last of them back until the peer
    // acknowledges the ones before (a delayed acknowledgement: 40 ms here).
    SendWithoutDelay(socket);
    // Queued: a handler may end this connection, which must never happen
    // while the socket's own code is still on the stack.
    connect(
        socket, &QAbstractSocket::connected, this, [this] { m_handlers.connected(true); }, Qt::QueuedConnection);
    connect(
        socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) { onError(e); },
        Qt::QueuedConnection);
    // One queued call per arrival: each is a posted event and a wake-up of the
    // loop. At once where no handler runs a nested event loop and a connection
    // that ends is deleted only from the event loop.
    connect(
        socket, &QIODevice::readyRead, this, [this] { m_handlers.readable(); },
        m_options.readAtOnce ? Qt::AutoConnection : Qt::QueuedConnection);
    connect(socket, &QAbstractSocket::disconnected, this, &PeerConnection::onDisconnected, Qt::QueuedConnection);
    if (m_handlers.bytesWritten) connect(socket, &QIODevice::bytesWritten, this, [this] { m_handlers.bytesWritten(); });
}

void PeerConnection::accept(QTcpSocket* socket)
{
    attach(socket);
    m_link.startAccepting(m_security.linkIdentity(), m_options.protocol);
    m_phase = Phase::Connected;
}

void PeerConnection::connectTo(const QString& address, int port)
{
    auto* socket = new QTcpSocket(this);
    attach(socket);
    m_link.startConnecting(m_security.linkIdentity(), m_options.protocol);
    if (m_options.holdUntilKeyAccepted) m_link.holdUntilReleased();
    m_phase = Phase::Connecting;
    m_connect.start(ConnectTimeoutMs);
    if (!ConnectToPeer(socket, m_listenAddress, address, port)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_phase == Phase::Connecting) m_handlers.connected(false);
            },
            Qt::QueuedConnection);
    }
}

bool PeerConnection::endConnecting(bool connected)
{
    if (m_phase != Phase::Connecting) return false;
    m_connect.stop();
    m_phase = connected ? Phase::Connected : Phase::Closed;
    return true;
}

void PeerConnection::close()
{
    // The peer tells an ordinary end from a lost connection by this frame.
    if (isConnected()) m_link.sendEnd();
    m_connect.stop();
    m_opening.stop();
    if (m_phase == Phase::Connecting || m_phase == Phase::Connected) m_phase = Phase::Closed;
    QTcpSocket* socket = m_socket;
    if (!socket) return;
    m_socket = nullptr;
    QObject::disconnect(socket, nullptr, this, nullptr);
    CloseDetachedSocket(socket);
}

void PeerConnection::closeRejectingKey()
{
    if (isConnected()) m_link.sendEnd(SecureLink::Rejected);
    close();
}

bool PeerConnection::lostWithoutEnd()
{
    if (!m_link.wasSealed() || m_link.peerEnded() || m_link.state() == SecureLink::State::Failed) return false;
    // The end may still wait behind messages nobody is going to read.
    if (m_socket) {
        const QByteArray rest = m_socket->readAll();
        if (!rest.isEmpty()) m_link.feed(rest);
    }
    m_link.clear();
    return !m_link.peerEnded();
}

bool PeerConnection::beginClosing()
{
    if (m_phase == Phase::Closing || m_phase == Phase::Destroyed) return false;
    m_phase = Phase::Closing;
    return true;
}

void PeerConnection::destroy()
{
    if (m_phase == Phase::Destroyed) return;
    close();
    m_phase = Phase::Destroyed;
    m_deferredClose.reset();
}

void PeerConnection::startOpening(int ms) { m_opening.start(ms); }

void PeerConnection::openingDone()
{
    m_opening.stop();
    // Past its opening, a connection is no longer given up for a newcomer.
    ServiceListener::markEstablished(m_socket);
}

void PeerConnection::onError(int error)
{
    if (m_phase == Phase::Destroyed) return;
    if (m_phase == Phase::Connecting) {
        m_handlers.connected(false);
        return;
    }
    m_lastError = error;
}

void PeerConnection::onDisconnected()
{
    if (m_phase == Phase::Destroyed) return;
    m_handlers.closed(m_lastError == QAbstractSocket::NetworkError ? CloseCause::NetworkDown : CloseCause::PeerClosed);
}

// ---------------------------------------------------------------- sending

bool PeerConnection::isConnected() const { return m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }

bool PeerConnection::send(QByteArrayView text) { return isConnected() && m_link.send(text); }

bool PeerConnection::sendGreeting(QByteArrayView text) { return isConnected() && m_link.sendGreeting(text); }

bool PeerConnection::sendFramed(const QByteArray& framed)
{
    if (!isConnected()) return false;
    // A plain link takes the frame as it is; a sealed one seals its text.
    if (!m_link.isPlain()) return m_link.send(QByteArrayView(framed).chopped(1));
    return WriteToPeer(m_socket, framed, m_options.flushEachWrite);
}

// ---------------------------------------------------------------- reading

bool PeerConnection::readMore()
{
    if (!m_socket) return false;
    if (!m_options.readAtOnce) {
        // A plain link keeps the chunk as it is: a message is never copied.
        QByteArray chunk = m_socket->readAll();
        if (chunk.isEmpty()) return false;
        m_link.feedChunk(std::move(chunk));
    } else {
        const qint64 waiting = m_socket->bytesAvailable();
        if (waiting <= 0) return false;
        m_chunk.resize(std::min<qint64>(waiting, ReadBufferSize));
        const qint64 n = m_socket->read(m_chunk.data(), m_chunk.size());
        if (n <= 0) return false;
        m_link.feed(QByteArrayView(m_chunk.constData(), n));
    }
    if (m_handlers.bytesRead) m_handlers.bytesRead();
    return true;
}

void PeerConnection::receive()
{
    if (m_phase == Phase::Destroyed || m_phase == Phase::Waiting || m_receiving || !m_socket) return;
    m_receiving = true;
    const QPointer<PeerConnection> self(this);
    bool stopped = false;
    while (m_phase != Phase::Waiting) {
        if (m_handlers.beforeNext) m_handlers.beforeNext();
        // A view into the link's buffer: a plain link makes no copy of the message.
        QByteArrayView message;
        const SecureLink::Status status = m_link.next(message);
        if (status == SecureLink::Status::NeedMore) {
            if (!readMore()) break;
            continue;
        }
        if (status == SecureLink::Status::Secured) {
            const bool on = m_handlers.secured();
            if (gone(self)) return;
            if (!on) break;
            continue;
        }
        if (status == SecureLink::Status::Failed || status == SecureLink::Status::Overflow) {
            if (status == SecureLink::Status::Failed) {
                m_handlers.failed(m_link.failure());
            } else {
                m_handlers.overflow();
            }
            if (gone(self)) return;
            break;
        }
        const int result = m_handlers.message(message);
        if (gone(self)) return;
        if (result < 0) {
            // The rest of what arrived with this message is dropped.
            m_link.clear();
            stopped = true;
            break;
        }
    }
    m_receiving = false;
    if (m_handlers.afterArrival) m_handlers.afterArrival();
    if (gone(self)) return;
    if (m_deferredClose && m_phase != Phase::Waiting) {
        const CloseCause cause = *std::exchange(m_deferredClose, std::nullopt);
        m_handlers.closed(cause);
        return;
    }
    // Bytes that came while the handler ran are handled like a new arrival.
    if (stopped && bytesWaiting() > 0) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_phase != Phase::Destroyed) m_handlers.readable();
            },
            Qt::QueuedConnection);
    }
}

void PeerConnection::waitForPrompt()
{
    if (m_phase != Phase::Destroyed) m_phase = Phase::Waiting;
}

void PeerConnection::resume()
{
    if (m_phase != Phase::Waiting) return;
    m_phase = m_socket ? Phase::Connected : Phase::Closed;
    // Inside receive(): reading simply goes on there.
    if (m_receiving) return;
    // Messages that waited, and bytes that came meanwhile, are handled now;
    // a close that came meanwhile follows them.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_phase == Phase::Destroyed || m_phase == Phase::Waiting) return;
            if (m_socket) {
                m_handlers.readable();
            } else if (m_deferredClose) {
                m_handlers.closed(*std::exchange(m_deferredClose, std::nullopt));
            }
        },
        Qt::QueuedConnection);
}

bool PeerConnection::deferClose(CloseCause cause)
{
    if (!m_receiving && m_phase != Phase::Waiting) return false;
    m_deferredClose = cause;
    return true;
}

void PeerConnection::closeAfterReading(CloseCause cause)
{
    if (m_phase == Phase::Closing || m_phase == Phase::Destroyed) return;
    if (m_receiving) {
        m_deferredClose = cause;
        return;
    }
    m_handlers.closed(cause);
}

qint64 PeerConnection::bytesWaiting() const { return m_socket ? m_socket->bytesAvailable() : 0; }

// ---------------------------------------------------------------- the peer's key

std::optional<QByteArray> PeerConnection::changedKeyFor(const QString& id) const
{
    if (!m_link.isSealed()) return std::nullopt;
    const KnownKeys::Check check = m_security.knownKeys().check(id, m_link.peerIdentity());
    if (check.verdict != KnownKeys::Verdict::Changed) return std::nullopt;
    return check.knownKey;
}

QString PeerConnection::keyOwnerFor(const QString& token) const { return m_security.keyOwnerFor(token); }

bool PeerConnection::plainWithKnownKey(const QString& owner) const
{
    return m_link.isPlain() && m_link.couldSeal() && m_security.keyKnownFor(owner);
}

bool PeerConnection::plainAllowed(const QString& owner) const { return m_security.plainAllowed(owner); }

QString PeerConnection::stateInWords() const
{
    if (!m_link.couldSeal()) return m_security.tellsState() ? SecurityText::StateNotEncrypted : QString();
    return m_link.isSealed() ? SecurityText::StateEncrypted : SecurityText::StateNotEncrypted;
}

KnownKeys::Check PeerConnection::checkAndRemember(const QString& id)
{
    return m_security.checkAndRemember(id, m_link.peerIdentity());
}

void PeerConnection::acceptPeerKey(const QString& id)
{
    m_security.accept(id, m_link.peerIdentity());
    m_link.releaseHeld();
}
