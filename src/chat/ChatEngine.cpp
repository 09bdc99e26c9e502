#include "chat/ChatEngine.h"

#include "base/files/BrandingFile.h"
#include "base/net/LocalAddress.h"
#include "base/platform/NamedSounds.h"
#include "base/settings/SettingsKeys.h"
#include "base/settings/SettingsStore.h"
#include "base/settings/UserIdentity.h"
#include "base/ui/PromptQueue.h"
#include "chat/ChatListenSocket.h"
#include "chat/ChatSocket.h"
#include "chat/ChatTexts.h"
#include "chat/ChatUi.h"
#include "chat/ChatViewApi.h"
#include "chat/ContactBook.h"
#include "chat/PeerInfo.h"
#include "security/SecurityService.h"
#include "security/SecurityTexts.h"

#include <QThread>

namespace {

constexpr unsigned kLogFailureColour = 255;  // pure red

}  // namespace

ChatEngine::ChatEngine(Context context, QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_mailed(context.clock)
    , m_unasked([this](const QString& line) {
        // Red, as what a peer's notices would have said under Do Not Disturb.
        AddLine(m_groupView, QString(), line, 255);
    })
    , m_openingTimeoutMs(CChatSocket::OpeningTimeoutMs)
{
}

ChatEngine::~ChatEngine() = default;

void ChatEngine::registerChatView(ChatViewApi* view)
{
    if (!m_groupView) m_groupView = view;
}

void ChatEngine::unregisterChatView(ChatViewApi* view)
{
    if (m_groupView == view) m_groupView = nullptr;
}

void ChatEngine::ViewDestroyed(ChatViewApi* view)
{
    if (!view) return;
    m_connections.ForEachLiveConnection([view](CChatSocket* c) {
        if (c->GetView() == view) c->SetView(nullptr);
    });
    m_logs.forgetView(view);
    unregisterChatView(view);
}

void ChatEngine::AddLine(ChatViewApi* view, const QString& name, const QString& text, unsigned colour)
{
    if (!view) return;
    const bool logged = m_logs.writeLine(view, name, text);
    view->AddLine(name, text, colour);
    // A notice that the log failed follows the line it could not keep.
    if (!logged) {
        if (const QString note = m_logs.failureNote(view); !note.isEmpty()) view->addNote(note, kLogFailureColour);
    }
}

void ChatEngine::addGroupLine(const QString& name, const QString& text, unsigned colour)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, name, text, colour] { addGroupLine(name, text, colour); }, Qt::QueuedConnection);
        return;
    }
    AddLine(m_groupView, name, text, colour);
}

void ChatEngine::sendOwnLine(ChatViewApi* view, const QString& text)
{
    if (!view || text.isEmpty()) return;
    // The grey that is the stored default reads as disabled text: the user's
    // own lines in the default colour take the palette's text colour.
    const unsigned colour = m_context.flags.chatColor.load();
    AddLine(view, m_context.identity.nickName(), text,
            colour == static_cast<unsigned>(Keys::chatColor.intDefault) ? ChatViewApi::PaletteTextColour : colour);
    if (CChatSocket* connection = view->GetConnection()) connection->SendChat(text);
}

void ChatEngine::WriteLog(ChatViewApi* view, const QString& text)
{
    if (!view || m_logs.write(view, text)) return;
    if (const QString note = m_logs.failureNote(view); !note.isEmpty()) view->addNote(note, kLogFailureColour);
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
    listener->Listen(m_context.localAddress.bindAddress(), static_cast<quint16>(m_context.ports.chat));
    return listener;
}

// The cast holds because CreateChatListener is the one place that sets m_listener; a null pointer
// stays null.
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

void ChatEngine::offerMailedRequest()
{
    if (m_mailedRequestOffered) return;
    CChatRequest* first = m_connections.RequestQueue().at(0);
    if (!first) return;
    // Taken from the queue once the prompt queue has it; from then on the
    // prompt owns it, and one dropped unshown (at exit) deletes it.
    auto request = std::make_shared<std::unique_ptr<CChatRequest>>();
    m_mailedRequestOffered = m_context.prompts.post(
        this,
        [this, request] {
            CChatRequest& r = **request;
            // A mail travels in the clear, whatever the chat that follows it.
            if (m_context.security.tellsState()) r.setSecurity(SecurityText::RequestByMail);
            if (m_context.flags.doNotDisturb.load()) {
                r.SetSendRegrets(true);
                return 2;
            }
            m_context.sounds.PlayNamedSound(ChatText::RequestSound);
            if (m_attention.mailedRequestShown) m_attention.mailedRequestShown(r);
            const int answer = m_context.ui.runChatRequestDialog(r, m_contacts);
            if (m_attention.mailedRequestSettled) m_attention.mailedRequestSettled(r);
            return answer;
        },
        [this, request](int answer) {
            m_mailedRequestOffered = false;
            // The connection takes the request over.
            if (answer == 1 || (answer == 2 && (*request)->GetSendRegrets())) AnswerMailedRequest(request->release());
        });
    // No place in the prompt queue now: the request waits for a later beat.
    if (!m_mailedRequestOffered) return;
    m_connections.RequestQueue().remove(first);
    request->reset(first);
}

ChatProtocol::LocalIdentity ChatEngine::CurrentChatIdentity(const QHostAddress& peer) const
{
    ChatProtocol::LocalIdentity me;
    m_context.identity.locked([&me](const SettingsStore& s) {
        me.id = s.readText(Keys::EmailAddress);
        me.nickName = s.readText(Keys::NickName);
    });
    LocalAddressService& local = m_context.localAddress;
    if (local.GetLocalAddress().isEmpty()) local.RefreshLocalAddress();
    const LocalAddressService::Announced announced = local.GetAnnouncedAddress(peer, m_context.ports.chat);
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
    // The height is divided before it is doubled, so it rounds down to an even number: a main
    // window 602 high gives 200 * 2 = 400. One at (100, 50) puts the chat window at (120, 70).
    return QRect(mainWindow.left() + 20, mainWindow.top() + 20, mainWindow.width(), (mainWindow.height() / 3) * 2);
}
