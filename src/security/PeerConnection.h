#pragma once

#include "base/net/PeerSocket.h"
#include "security/KnownKeys.h"
#include "security/SecureLink.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

class ByteBudget;
class QTcpSocket;
class SecurityService;

// One connection to a peer of the chat, alert or file protocol, as each of
// them opens, reads and ends it: the TCP socket, the link that frames (and,
// with a Parlino peer, seals) what goes both ways, the time limits of the
// connect and of the opening exchange, what an error or a close means, the
// reading of what arrived, and the check of the peer's key. The protocol's
// connection object (CChatSocket, CAlertSocket, CFileSocket) holds one, keeps
// only its protocol, and is told through Handlers.
//
// Reading: receive() takes one message after the other from what arrived and
// hands each to the protocol, until nothing complete is left, a handler stops
// it (the rest of what arrived is dropped), the protocol waits for a prompt
// (waitForPrompt: nothing more is read until resume()), or the connection
// ends. A close the protocol defers meanwhile (deferClose) is handed back
// once the messages before it are read and no prompt waits.
//
// Everything runs on the UI thread. Socket notifications reach the protocol
// queued, never from inside the socket's own code, so a handler may end the
// connection; only arrived bytes may be handled at once (Options).
class PeerConnection : public QObject
{
    Q_OBJECT
public:
    enum class Phase {
        Unconnected,  // no socket yet (a sender before its connect)
        Connecting,   // our connect is under way; its time limit runs
        Connected,    // messages come and go
        Waiting,      // a prompt of this connection waits: nothing more is read
        Closing,      // the peer's close is being handled
        Closed,       // the socket is gone (our side let go of it)
        Destroyed,    // ended for good: the connection object goes next
    };
    using CloseCause = PeerCloseCause;

    // Longest connect attempt before it counts as failed.
    static constexpr int ConnectTimeoutMs = 30'000;
    // What the socket itself buffers before the link takes it.
    static constexpr qint64 ReadBufferSize = 64 * 1024;

    struct Options {
        // "chat", "alert" or "file", bound into the handshake.
        QByteArrayView protocol;
        // The longest message (sealed or plain) and where unframed bytes count.
        qsizetype messageCap;
        ByteBudget* budget = nullptr;
        // The longest sealed message when it differs (0: messageCap).
        qsizetype sealedMessageCap = 0;
        // Every write goes out at once rather than when the event loop turns
        // (protocols of single messages that each wait for an answer).
        bool flushEachWrite = false;
        // Arrived bytes are handled at once, and read into one buffer kept for
        // the connection (a block comes in every exchange).
        bool readAtOnce = false;
        // Connecting side: what it sends waits for acceptPeerKey() (the peer's
        // key is checked before the first word goes to it).
        bool holdUntilKeyAccepted = false;
    };

    struct Handlers {
        // The outcome of connect(): true when connected.
        std::function<void(bool connected)> connected;
        // Bytes arrived (the protocol reads them with receive()).
        std::function<void()> readable;
        // The peer closed, or the network went down; deferred closes come here too.
        std::function<void(CloseCause)> closed;
        // The opening exchange did not finish in time.
        std::function<void()> openingExpired;
        // One message (without its NUL): 0 to read on, negative to stop (the
        // rest of what arrived is dropped).
        std::function<int(QByteArrayView message)> message;
        // The peer proved its key: false stops reading (the connection ended
        // or waits for a prompt).
        std::function<bool()> secured;
        // The link cannot go on (damaged data, or a handshake that failed),
        // or a message passed the cap or the budget: the protocol ends the
        // connection or defers its close; reading stops.
        std::function<void(SecureLink::Failure why)> failed;
        std::function<void()> overflow;
        // Optional: before each message is taken, after each read of the
        // socket, and once what arrived has been handled.
        std::function<void()> beforeNext;
        std::function<void()> bytesRead;
        std::function<void()> afterArrival;
        // Optional: the socket handed bytes to the system (may come from inside
        // a send, which writes at once with flushEachWrite).
        std::function<void()> bytesWritten;
    };

    PeerConnection(SecurityService& security, const QHostAddress& listenAddress, Options options, Handlers handlers,
                   QObject* parent);
    ~PeerConnection() override;
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    Phase phase() const { return m_phase; }
    bool isDestroyed() const { return m_phase == Phase::Destroyed; }
    bool isWaiting() const { return m_phase == Phase::Waiting; }
    // Inside receive(): a handler is running.
    bool isReceiving() const { return m_receiving; }
    QTcpSocket* socket() const { return m_socket; }
    SecureLink& link() { return m_link; }
    const SecureLink& link() const { return m_link; }

    // ---- opening and ending
    // The accepting side: takes the socket (its greeting is the protocol's).
    void accept(QTcpSocket* socket);
    // The connecting side: an asynchronous connect from the listen address;
    // the outcome comes as Handlers::connected (a port outside 1..65535
    // fails that way too).
    void connectTo(const QString& address, int port);
    // Our connect is over (the protocol's OnConnect): the time limit stops;
    // false when no connect was under way (a late or second notification).
    bool endConnecting(bool connected);
    // Closes the socket; bytes already sent still go out, and no notification
    // of it reaches the protocol afterwards. The time limits stop. A sealed
    // link sends its end frame first: the peer sees an ordinary close.
    void close();
    // The same, telling the peer that this side's user did not accept its key.
    void closeRejectingKey();
    // The peer's close is being handled (once): false when it is, or the
    // connection ended, already.
    bool beginClosing();
    // Ended for good: the socket closed, nothing more is handed to the protocol.
    void destroy();

    // The time limit of the opening exchange, started (again) or ended; once
    // ended, the listener no longer gives the connection up for a newcomer.
    void startOpening(int ms);
    void openingDone();
    bool isOpening() const { return m_opening.isActive(); }

    // ---- sending
    // One message; the NUL is appended (or it is sealed). False when the
    // socket is not connected or did not take it.
    bool send(QByteArrayView text);
    // The accepting side's first message, with the offer of sealing.
    bool sendGreeting(QByteArrayView text);
    // A message already framed (its NUL included): as it is on a plain link.
    bool sendFramed(const QByteArray& framed);
    bool isConnected() const;

    // ---- reading
    void receive();
    // A prompt of this connection waits: reading stops until resume().
    void waitForPrompt();
    // The prompt is done: reading goes on from the event loop (at once when
    // called inside receive()), and a close deferred meanwhile follows.
    void resume();
    // The peer's close, kept until reading is done and no prompt waits;
    // false (nothing kept) when neither is the case.
    bool deferClose(CloseCause cause);
    bool closeDeferred() const { return m_deferredClose.has_value(); }
    // A close to be handled once reading is done (an end found while reading).
    void closeAfterReading(CloseCause cause);
    // Bytes the socket holds that have not been read.
    qint64 bytesWaiting() const;

    // The peer's close of a sealed link came without its end frame (what
    // arrived unread is read, and dropped, to see): a lost connection, not
    // an ordinary end. Once, when the close is handled.
    bool lostWithoutEnd();

    // ---- the peer's key (empty on a plain link)
    bool isSealed() const { return m_link.isSealed(); }
    const QByteArray& peerKey() const { return m_link.peerIdentity(); }
    // Whose key the peer's is checked against, for the ID or address it
    // claims or was asked by (SecurityService::keyOwnerFor).
    QString keyOwnerFor(const QString& token) const;
    // The link went plain although this side would have sealed it, and a key
    // is known for owner: the peer (or somebody on the way) left encryption
    // out. Chats ask the user; alerts and files refuse unless the user
    // allowed plain for that person in a chat (plainAllowed).
    bool plainWithKnownKey(const QString& owner) const;
    bool plainAllowed(const QString& owner) const;
    // "encrypted" or "not encrypted", as windows and completion lines say
    // it; empty when this side does not encrypt at all (nothing is said).
    QString stateInWords() const;
    // The key known for id when the peer's differs from it (the user is to
    // be told, nothing goes to or comes from it); nothing otherwise, also on
    // a plain link.
    std::optional<QByteArray> changedKeyFor(const QString& id) const;
    // The same check, remembering the peer's key for id when none was known.
    KnownKeys::Check checkAndRemember(const QString& id);
    // The peer's key is the one for id from now on; what waited for it goes out.
    void acceptPeerKey(const QString& id);

private:
    void attach(QTcpSocket* socket);
    void onError(int error);
    void onDisconnected();
    // Takes what the socket holds into the link; false when nothing came.
    bool readMore();
    bool gone(const QPointer<PeerConnection>& self) const { return !self || m_phase == Phase::Destroyed; }

    SecurityService& m_security;
    const QHostAddress m_listenAddress;
    const Options m_options;
    Handlers m_handlers;
    QTcpSocket* m_socket = nullptr;
    SecureLink m_link;
    QTimer m_connect;
    QTimer m_opening;
    Phase m_phase = Phase::Unconnected;
    bool m_receiving = false;
    std::optional<CloseCause> m_deferredClose;
    int m_lastError = -1;  // QAbstractSocket::SocketError of the connected socket
    QByteArray m_chunk;    // what one read takes from the socket, reused (readAtOnce)
};
