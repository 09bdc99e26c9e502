#include "chat/ChatListenSocket.h"

#include "base/net/ServiceListener.h"
#include "chat/ChatEngine.h"
#include "chat/ChatTexts.h"

#include <QTcpServer>
#include <QTcpSocket>

CChatListenSocket::CChatListenSocket(ChatEngine& engine)
    : CChatSocket(engine)
    , m_server(std::make_unique<ServiceListener>(ServiceListener::Limits{MaxConnections, MaxPerSource, true}))
{
    // Direct: accepting runs no nested event loop and never ends the listener.
    connect(m_server.get(), &ServiceListener::accepted, this, &CChatListenSocket::OnAccept);
}

CChatListenSocket::~CChatListenSocket() = default;

bool CChatListenSocket::Listen(const QHostAddress& address, quint16 port)
{
    return m_server->listen(address, port, Backlog);
}

void CChatListenSocket::OnAccept(QTcpSocket* socket)
{
    auto* connection = new CChatSocket(m_engine, socket);
    m_engine.connections().PendingList().append(connection);
    connection->SendGreeting(ChatProtocol::BuildInit());
}

void CChatListenSocket::SendChat(const QString& text)
{
    LockedObjectList<CChatSocket>& group = m_engine.connections().GroupList();
    // One CHAT, converted and framed once, for every member.
    QByteArray framed = ChatProtocol::BuildChat(text);
    framed.append('\0');
    const ListLock held(group);
    for (CChatSocket* member : group.items()) member->SendFramed(framed);
}

void CChatListenSocket::SetView(ChatViewApi* view)
{
    if (m_viewAttached || !view) return;
    m_viewAttached = true;
    CChatSocket::SetView(view);
    OpenLog(ChatText::GroupLogName);
}

void CChatListenSocket::OpenLog(const std::optional<QString>& name)
{
    OpenLogFile(name ? *name : ChatText::GroupLogName, true);
}

void CChatListenSocket::Destroy()
{
    // The chat port closes with the group view, not when the object is deleted.
    m_server->close();
    CChatSocket::Destroy();
}
