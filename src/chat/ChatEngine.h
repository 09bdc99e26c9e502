#pragma once

#include "base/settings/CachedFlags.h"
#include "base/text/ByteText.h"
#include "chat/ChatConnections.h"
#include "chat/ChatProtocol.h"
#include "chat/MailedRequests.h"
#include "chat/UnaskedRequests.h"
#include "chat/ViewLogs.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>

class ByteBudget;
class CChatListenSocket;
class CChatRequest;
class CChatSocket;
class ChatUi;
class Clock;
class ContactBook;
class ChatViewApi;
class LocalAddressService;
class NamedSounds;
class NoticeService;
class PromptQueue;
class SecurityService;
class UserIdentity;

// The chat subsystem as the rest of the program sees it: the connection
// registry, the listener that hubs the group chat, the group chat view, and
// the operations that start chats. Every connection is handed this object at
// construction and reaches the program only through it. UI thread only, but
// for the registry's locked lists.
class ChatEngine : public QObject
{
    Q_OBJECT
public:
    struct Context {
        UserIdentity& identity;
        CachedFlags& flags;
        ChatUi& ui;
        NoticeService& notices;
        // Peers' questions (the chat request dialog) wait their turn here.
        PromptQueue& prompts;
        NamedSounds& sounds;
        const Clock& clock;
        // This machine's address (every "@Address:" field), the listen address.
        LocalAddressService& localAddress;
        PortNumbers ports;
        // Bytes of unfinished messages, all connections together.
        ByteBudget& pendingBytes;
        // The identity key, the setting and the keys known for each ID.
        SecurityService& security;
    };

    explicit ChatEngine(Context context, QObject* parent = nullptr);
    ~ChatEngine() override;

    const Context& context() const { return m_context; }
    ChatConnections& connections() { return m_connections; }
    const ChatConnections& connections() const { return m_connections; }
    // The requests this program mailed: an INFO on a connection that asked
    // nothing is taken only as the answer to one of them.
    MailedRequests& mailedRequests() { return m_mailed; }
    // The requests the user could not be asked about; told in the group chat view.
    UnaskedRequests& unaskedRequests() { return m_unasked; }

    // What the desktop is told of besides the windows (its notifications,
    // unread marks), wired by the application object; unset hooks do nothing.
    struct Attention {
        // A peer's chat request waits for its dialog; connection asked it.
        std::function<void(QObject* connection, const CChatRequest& request)> requestPosted;
        // That request's dialog has been answered.
        std::function<void(QObject* connection)> requestSettled;
        // A peer's lines (texts or sounds) were added to a chat view: how many,
        // and the last one's sender and text. The lines of one arrival of
        // bytes are told at once, after they are all shown.
        std::function<void(ChatViewApi* view, int lines, const QString& nickName, const QString& id,
                           const QString& text)>
            linesArrived;
        // A mailed request's dialog is about to open; then it has been answered.
        std::function<void(const CChatRequest& request)> mailedRequestShown;
        std::function<void(const CChatRequest& request)> mailedRequestSettled;
    };
    void setAttention(Attention attention) { m_attention = std::move(attention); }
    const Attention& attention() const { return m_attention; }

    // The open contact list (colours, adding who asked); null for none.
    void setContactBook(ContactBook* contacts) { m_contacts = contacts; }
    ContactBook* contacts() const { return m_contacts; }

    // The group chat view: the first chat view registered; later calls are
    // ignored until it is unregistered (main window destroyed).
    void registerChatView(ChatViewApi* view);
    void unregisterChatView(ChatViewApi* view);
    ChatViewApi* groupChatView() const { return m_groupView; }
    // A chat view is going away: no connection refers to it any more. Chat
    // views call this from their destructor.
    void ViewDestroyed(ChatViewApi* view);

    // ---- the lines of the chat views and their logs
    // A line in a chat view (name, colon, tab, text; colour 0x00BBGGRR),
    // written to the view's log before the view shows it. UI thread.
    void AddLine(ChatViewApi* view, const QString& name, const QString& text, unsigned colour);
    // The same in the group chat view, from any thread: shown and logged on
    // the UI thread, in the order the lines came. Nowhere without the view.
    void addGroupLine(const QString& name, const QString& text, unsigned colour);
    // A line the user typed in a view: shown and logged under the NickName
    // setting in the chat colour (the palette's text colour while that is the
    // default grey), then sent on the view's connection.
    void sendOwnLine(ChatViewApi* view, const QString& text);
    // Text as it is (a header) in the view's log.
    void WriteLog(ChatViewApi* view, const QString& text);
    // Which log each view's lines go to.
    ViewLogs& logs() { return m_logs; }

    // Start-up: the listener on the chat port at the bind address, attached
    // to the group chat view when there is one (its log opens then).
    CChatListenSocket* CreateChatListener();
    // The listener while it exists (the group chat view owns it once it took it).
    CChatListenSocket* chatListenSocket() const;
    // Shutdown: the listener goes unless the group chat view still holds it.
    void DestroyChatListener();

    // Opens a chat request to a contact (the contact list's Chat command): a
    // connection whose peer is an outgoing request for the contact's ID, list
    // name, address and port, connecting asynchronously. It enters
    // PendingList when connected and sends RQST on the peer's INIT; a failed
    // connect shows "The connection with ... could not be made!" and deletes
    // it. Never null. The request keeps the port text as given; the connect
    // goes to port.
    CChatSocket* OpenOutgoingChatRequest(const ByteText& id, const ByteText& listName, const ByteText& address,
                                         const ByteText& portText, int port);
    // The same for texts typed here, the port as its decimal text.
    CChatSocket* OpenOutgoingChatRequest(const QString& id, const QString& listName, const QString& address, int port);
    // Acts on a mailed request whose dialog answered Yes, "Yes, Privately" or
    // "No, Send Regrets": connects back to the address and port of the
    // request, which the connection takes over. On connect it opens a
    // private window and answers INIT with INFO, or with regrets waits in
    // PendingList for INIT, sends REGR and closes. The port is the leading
    // decimal digits of the request's port text. Never null.
    CChatSocket* AnswerMailedRequest(CChatRequest* request);
    // Puts the first mailed request waiting in RequestQueue to the user
    // through the prompt queue, as every other prompt: in its turn the sound
    // and the request dialog (under Do Not Disturb a refusal with regrets,
    // without either), then the answer (AnswerMailedRequest on Yes or on
    // regrets). One at a time: the next waits until this one is answered.
    // The main window's half-second beat calls it.
    void offerMailedRequest();

    // The identity this side tells a peer at that address (null: unknown):
    // the ID and nick name settings, and the address and chat port that peer
    // reaches this machine at (behind a router, its outside ones for a peer
    // outside; see LocalAddressService).
    ChatProtocol::LocalIdentity CurrentChatIdentity(const QHostAddress& peer = {}) const;
    // The colour of the contact the open list holds for the key (ID, then
    // address), or 0 (black).
    unsigned ChatColourFor(const ByteText& key) const;

    // How long a connection may take over its opening exchange (tests
    // shorten it).
    int openingTimeoutMs() const { return m_openingTimeoutMs; }
    void setOpeningTimeoutMs(int ms) { m_openingTimeoutMs = ms; }

private:
    Context m_context;
    ChatConnections m_connections;
    MailedRequests m_mailed;
    ViewLogs m_logs;
    UnaskedRequests m_unasked;
    ContactBook* m_contacts = nullptr;
    Attention m_attention;
    ChatViewApi* m_groupView = nullptr;
    QPointer<QObject> m_listener;  // a CChatListenSocket
    // A mailed request is with the prompt queue.
    bool m_mailedRequestOffered = false;
    int m_openingTimeoutMs;
};

// Where a private chat window opens: 20 pixels right of and below the main
// window, as wide, two thirds as high (frame rectangles). Empty without a
// main window.
QRect PrivateWindowRect(const QRect& mainWindow);
