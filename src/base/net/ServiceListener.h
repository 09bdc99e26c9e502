#pragma once

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <deque>

class QSocketNotifier;
class QTcpSocket;
class QTimer;

// A TCP listener on one of the program's fixed ports, bound to the program's
// bind address (all IPv4 addresses unless --listen-address names one). A port
// that is taken leaves the listener silent: the program runs on without that
// service.
//
// Any host on the network can reach these ports, so accepting is bounded and
// never stops for good:
// - at most `total` accepted connections of the port live at once, and at
//   most `perSource` from one address; a connection past either is closed at
//   once, before anything is read from it;
// - a port that asks for it (`evictOpening`) makes room when it is full: the
//   oldest connection not yet marked established (still in its opening
//   exchange) is closed for the new one, so connections that stay silent
//   cannot keep real peers out until their time limit ends them;
// - when accepting fails for want of descriptors or memory, the listener
//   stops watching the port and tries again after a short delay (doubling up
//   to a second and a half), so it neither spins on the failure nor stays
//   deaf once the descriptors are back.
//
// Accepted connections are handed out as QTcpSocket objects without a parent;
// whoever takes one owns it. A connection counts until its socket is deleted.
class ServiceListener : public QObject
{
    Q_OBJECT
public:
    struct Limits {
        int total = 256;
        int perSource = 16;
        bool evictOpening = false;
    };

    ServiceListener(Limits limits, QObject* parent = nullptr);
    ~ServiceListener() override;

    // Listens on port at the address (the program's bind address); false when
    // the port is taken or cannot be bound.
    bool listen(const QHostAddress& address, quint16 port, int backlog = 5);
    void close();
    bool isListening() const { return m_fd >= 0; }
    quint16 serverPort() const { return m_port; }

    int liveConnections() const { return m_live; }
    int liveFrom(const QHostAddress& source) const;
    // Whether accepting is paused after a failure, waiting to try again.
    bool acceptPaused() const { return m_paused; }
    const Limits& limits() const { return m_limits; }

    // Marks a connection as past its opening exchange: it is no longer given
    // up to make room. Any socket may be passed; one of no listener is only
    // marked.
    static void markEstablished(QTcpSocket* socket);

Q_SIGNALS:
    // A new connection within the limits; the receiver owns the socket.
    void accepted(QTcpSocket* socket);

private:
    void onReadable();
    void pause();
    void resume();
    void forget(quint32 source);
    bool makeRoom();

    Limits m_limits;
    int m_fd = -1;
    quint16 m_port = 0;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_resume = nullptr;
    int m_delayMs = 0;
    bool m_paused = false;
    int m_live = 0;
    QHash<quint32, int> m_bySource;
    // Accepted connections in accept order, for makeRoom; established and
    // deleted ones are dropped as they come to the front (or when it has
    // grown to twice the limit, so at most twice the limit are kept).
    struct Accepted {
        QPointer<QTcpSocket> socket;
        quint32 source;
    };
    std::deque<Accepted> m_opening;
    static bool settled(const Accepted& a);
    // Closed to make room: no longer counted, though not yet deleted.
    QSet<const QObject*> m_evicted;
};
