#include "ads/AdDelivery.h"

#include "ads/AdListenSocket.h"

AdDelivery::AdDelivery(std::function<QString()> cacheFolder, QObject* parent)
    : QObject(parent)
    , m_cache(std::move(cacheFolder))
{
}

AdDelivery::~AdDelivery() { CloseAdConnectionsForExit(); }

bool AdDelivery::CreateAdListener(quint16 port)
{
    CloseAdConnectionsForExit();
    const CAdSocket::Context context{m_cache, m_connections,
                                     [this](const QByteArray& record) { Q_EMIT adDelivered(record); }, m_stageTimeout};
    m_listener = std::make_unique<CAdListenSocket>(context, MaxConnections);
    return m_listener->Listen(port);
}

void AdDelivery::CloseAdConnectionsForExit()
{
    m_connections.deleteAll();
    m_listener.reset();
}

QTcpServer* AdDelivery::listener() const { return m_listener.get(); }
