#pragma once

#include "ads/AdCache.h"
#include "ads/AdSocket.h"

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

class ByteBudget;
class CAdListenSocket;
class QHostAddress;
class ServiceListener;

// Banner advertising's delivery side: the listener on the advertisement
// port, the open connections (AdConnectionList) and the cache of this run's
// ads. A whole ad, new or stored, is announced with adDelivered; whoever
// shows ads (the banner view) connects to it, and an ad that arrives while
// nobody listens is stored but not shown.
class AdDelivery : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds StageTimeout{30000};

    struct Context {
        // What strangers' unfinished messages may hold, all connections
        // together (null: no common bound beyond each connection's own).
        ByteBudget* pendingBytes = nullptr;
        // Where the ads are kept (empty: the per-user "Ads" folder).
        std::function<QString()> cacheFolder;
    };

    AdDelivery();
    explicit AdDelivery(Context context, QObject* parent = nullptr);
    ~AdDelivery() override;

    // Start-up: listens on the port (backlog 5); false when the port is taken,
    // and ads are then not received this run.
    bool CreateAdListener(const QHostAddress& address, quint16 port);
    // Exit: closes and deletes every connection, then the listener.
    void CloseAdConnectionsForExit();

    // The port's listener, null before start-up and after exit.
    ServiceListener* listener() const;
    AdConnections& AdConnectionList() { return m_connections; }
    AdCache& cache() { return m_cache; }
    // Tests shorten the time a stage may take (from the next stage on).
    void setStageTimeout(std::chrono::milliseconds timeout) { m_stageTimeout = timeout; }

Q_SIGNALS:
    // A 17088-byte record (layout in AdRecord.h), to be shown at once.
    void adDelivered(const QByteArray& record);

private:
    ByteBudget* m_pendingBytes;
    AdCache m_cache;
    AdConnections m_connections;
    std::chrono::milliseconds m_stageTimeout = StageTimeout;
    std::unique_ptr<CAdListenSocket> m_listener;
};
