#include "chat/ChatEngine.h"

#include "base/BrandingFile.h"
#include "base/ChatViewApi.h"
#include "base/LocalAddress.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "base/UserIdentity.h"
#include "chat/ChatListenSocket.h"
#include "chat/ChatSocket.h"
#include "chat/ContactBook.h"
#include "chat/PeerInfo.h"

ChatEngine::ChatEngine(Context context, QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_mailed(context.clock)
    , m_unasked([this](const QString& line) {
        // Red, as what a peer's notices would have said under Do Not Disturb.
        if (m_groupView) m_groupView->AddLine(QString(), line, 255);
    })
    , m_openingTimeoutMs(CChatSocket::OpeningTimeoutMs)
{
}

ChatEngine::~ChatEngine() = default;

void ChatEngine::registerChatView(IChatView* view)
{
    if (!m_groupView) m_groupView = view;
}

void ChatEngine::unregisterChatView(IChatView* view)
{
    if (m_groupView == view) m_groupView = nullptr;
}

void ChatEngine::ViewDestroyed(IChatView* view)
{
    if (!view) return;
    m_connections.ForEachLiveConnection([view](CChatSocket* c) {
        if (c->GetView() == view) c->SetView(nullptr);
    });
    unregisterChatView(view);
}

CChatListenSocket* ChatEngine::CreateChatListener()
{
    // The group chat view gets the listener as its connection; attaching the
    // view opens the group chat log.
    auto* listener = new CChatListenSocket(*this);
    m_listener = listener;
    if (m_groupView) {
        listener->SetView(m_groupView);
        m_groupView->SetConnection(listener);
    }
    listener->Listen(static_cast<quint16>(m_context.ports.chat));
    return listener;
}

CChatListenSocket* ChatEngine::chatListenSocket() const { return static_cast<CChatListenSocket*>(m_listener.data()); }

void ChatEngine::DestroyChatListener()
{
    CChatListenSocket* listener = chatListenSocket();
    if (m_groupView && listener && m_groupView->GetConnection() == listener) m_groupView->SetConnection(nullptr);
    delete listener;
}

CChatSocket* ChatEngine::OpenOutgoingChatRequest(const ByteText& id, const ByteText& listName, const ByteText& address,
                                                 const ByteText& portText, int port)
{
    auto* connection = new CChatSocket(*this);
    connection->SetPeer(new CChatRequest(id, listName, address, portText, 1));
    connection->Connect(address.text(), port);
    return connection;
}

CChatSocket* ChatEngine::OpenOutgoingChatRequest(const QString& id, const QString& listName, const QString& address,
                                                 int port)
{
    return OpenOutgoingChatRequest(ByteText(id), ByteText(listName), ByteText(address), ByteText(QString::number(port)),
                                   port);
}

CChatSocket* ChatEngine::AnswerMailedRequest(CChatRequest* request)
{
    auto* connection = new CChatSocket(*this);
    connection->SetPeer(request);
    // "2000x" is port 2000, as its decimal value; a text without digits is 0,
    // which fails as a connection that cannot be made.
    connection->Connect(request->GetAddress(), Branding::LeadingDecimal(request->GetPort().bytes()));
    return connection;
}

ChatProtocol::LocalIdentity ChatEngine::CurrentChatIdentity(const QHostAddress& peer) const
{
    ChatProtocol::LocalIdentity me;
    m_context.identity.locked([&me](const SettingsStore& s) {
        me.id = s.readText(Keys::EmailAddress);
        me.nickName = s.readText(Keys::NickName);
    });
    if (GetLocalAddress().isEmpty()) RefreshLocalAddress();
    const LocalAddressService::Announced announced = GetAnnouncedAddress(peer, m_context.ports.chat);
    me.address = announced.address;
    me.port = announced.chatPort;
    return me;
}

unsigned ChatEngine::ChatColourFor(const ByteText& key) const
{
    return m_contacts ? m_contacts->ContactColour(key) : 0;
}

QRect PrivateWindowRect(const QRect& mainWindow)
{
    if (mainWindow.isEmpty()) return {};
    return QRect(mainWindow.left() + 20, mainWindow.top() + 20, mainWindow.width(), (mainWindow.height() / 3) * 2);
}
