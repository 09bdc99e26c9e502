#include "ads/AdDelivery.h"

#include "ads/AdListenSocket.h"

AdDelivery::AdDelivery()
    : AdDelivery(Context{})
{
}

AdDelivery::AdDelivery(Context context, QObject* parent)
    : QObject(parent)
    , m_pendingBytes(context.pendingBytes)
    , m_cache(std::move(context.cacheFolder))
{
}

AdDelivery::~AdDelivery() { CloseAdConnectionsForExit(); }

bool AdDelivery::CreateAdListener(const QHostAddress& address, quint16 port)
{
    CloseAdConnectionsForExit();
    const CAdSocket::Context context{m_cache, m_connections,
                                     [this](const QByteArray& record) { Q_EMIT adDelivered(record); }, m_stageTimeout,
                                     m_pendingBytes};
    m_listener = std::make_unique<CAdListenSocket>(context);
    return m_listener->Listen(address, port);
}

void AdDelivery::CloseAdConnectionsForExit()
{
    m_connections.deleteAll();
    m_listener.reset();
}

ServiceListener* AdDelivery::listener() const { return m_listener ? m_listener->server() : nullptr; }
