#pragma once

#include "base/net/PeerSocket.h"
#include "chat/ChatProtocol.h"
#include "chat/PeerInfo.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ChatEngine;
class ChatViewApi;
struct NoticeOrigin;
class QFile;
class QTcpSocket;
class PeerConnection;

// One chat connection to a peer: its peer record, its log file and the
// handshake and message handling of the chat line protocol, over a
// PeerConnection (the socket, the sealed link, the time limits, the reading).
//
// Life cycle, by the application's lists: an outgoing connection is in no
// list while it connects; PendingList during the handshake; GroupList when
// its lines show in the group chat view; PrivateList when it has a private
// window. A connection ends with Destroy(), which takes it out of its list,
// closes the socket, deletes the peer record (a request dialog still open on
// it ends with 3) and deletes the object once control is back in the event
// loop. Everything runs on the UI thread.
//
// Socket notifications reach the connection queued, never from inside the
// socket's own code, so a connection may end in any handler. Modal dialogs
// and notices run nested event loops; code that runs one checks afterwards
// whether its connection survived and never touches it otherwise.
// ProcessMessage returns -1 whenever the connection may be gone.
//
// Notices and the request dialog that a peer causes never open inside a
// handler: they wait their turn in the program's prompt queue, and the rest
// of the handling (the ERR answer after the box, the answer to the request)
// runs when the prompt is done. Meanwhile that connection's further messages
// wait and are handled in order afterwards; a close that arrives meanwhile
// ends an open request dialog at once (result 3) and is handled after the
// prompt. A peer whose notice finds no place in the queue is disconnected;
// a chat request that finds none is answered REGR, and the user is told
// afterwards (UnaskedRequests). A stranger (a connection with no chat window
// or group place yet, and no request of ours) has its notices folded with
// those of its address, and is let go at once when it closes, or when it
// sends more than the socket buffers, its waiting notices and request with
// it.
//
// Every connection must complete its opening exchange (an accepted one: the
// RQST, or the INFO answering a mailed request; one we opened: the INIT)
// within the opening time, or it is closed.
class CChatSocket : public QObject
{
    Q_OBJECT
public:
    using CloseCause = PeerCloseCause;

    // Longest opening exchange before the connection is closed.
    static constexpr int OpeningTimeoutMs = 120'000;

    // An unconnected connection (see Connect). The log file object exists
    // only when logging is on now. Connections are owned by the application's
    // lists, so they normally have no parent.
    explicit CChatSocket(ChatEngine& engine, QObject* parent = nullptr);
    // An accepted connection; takes the socket.
    CChatSocket(ChatEngine& engine, QTcpSocket* accepted);
    ~CChatSocket() override;
    CChatSocket(const CChatSocket&) = delete;
    CChatSocket& operator=(const CChatSocket&) = delete;

    // Sends a group member's chat text to every other member as PCHAT.
    virtual void Relay(QByteArrayView text);
    // Leaves the first of PrivateList, PendingList, GroupList that holds it.
    virtual void Unregister();
    // Handles one complete message (without its NUL): 0 to go on reading,
    // -1 when reading must stop because the connection may be gone.
    virtual int ProcessMessage(QByteArrayView message);
    // "Parlino session terminated with: ..." in the view, and the beep.
    virtual void ShowTerminated();
    // Opens the log named name (no name: the peer's ID) and writes its header
    // through the view; at most once per connection.
    virtual void OpenLog(const std::optional<QString>& name = std::nullopt);
    virtual void Destroy();
    virtual void SendChat(const QString& text);
    // Ends a session this side stops: terminated line, QUIT, close, Destroy.
    virtual void Quit();
    bool IsPrivate() const;
    bool IsInGroup() const;
    bool IsPending() const;
    ChatViewApi* GetView() const { return m_view; }
    virtual void SetView(ChatViewApi* view);
    CPeerInfo* GetPeer() const { return m_peer.get(); }
    // Takes ownership; the previous record is deleted.
    void SetPeer(CPeerInfo* peer);
    // Moves the connection into PrivateList with a window of its own, titled
    // "Parlino - " and the title (no title: the peer's ID). Nothing happens
    // when it is private already.
    virtual void OpenPrivateWindow(const std::optional<QString>& title = std::nullopt);

    // Sends one message; the NUL is appended here (or it is sealed, on an
    // encrypted connection). False when there is no connected socket or the
    // bytes could not be queued (not reported). The bytes wait in the
    // socket's buffer until control is back in the event loop, so the
    // messages of one turn go out in one write.
    bool Send(QByteArrayView text);
    // The same for a message already framed (its NUL included), as a group
    // send builds it once for every member; a sealed connection seals it.
    bool SendFramed(const QByteArray& framed);
    // The accepting side's first message: "INIT", with the offer of a sealed
    // connection when encryption is on.
    bool SendGreeting(QByteArrayView text);
    bool SendSound(ChatProtocol::SoundCode code);
    // Starts an asynchronous connect, bound to the listen address when one
    // is set; the outcome arrives as OnConnect (a port outside 1..65535
    // fails that way too).
    void Connect(const QString& address, int port);
    // Closes the socket. Data already sent still goes out; no notification of
    // this socket reaches the connection afterwards.
    void Close();
    // Destroy() has run: the object is about to be deleted.
    bool IsDestroyed() const;
    // A prompt of this connection waits in the queue or is shown; its further
    // messages wait for it.
    bool IsWaitingForPrompt() const;
    // The opening exchange is still due (its time limit runs).
    bool IsOpening() const;
    // The peer's address as the socket sees it (the peer record's before a connect).
    QString PeerAddress() const;
    // Nobody here took part yet: no chat window or group place, and not a
    // request this side made. What a stranger causes folds in the prompt queue.
    bool IsStranger() const;
    // The request this side is making on this connection, or null.
    CChatRequest* OutgoingRequest() const;
    QFile* GetLogFile() const { return m_logFile.get(); }
    QTcpSocket* socket() const;
    // The address of the other end, or null while there is none.
    QHostAddress peerHost() const;

    // The socket notifications. Public so tests can deliver the rare ones
    // (a network that goes down) by hand.
    virtual void OnConnect(bool connected);
    virtual void OnReceive();
    virtual void OnClose(CloseCause cause);

    ChatEngine& engine() const { return m_engine; }

    // ---- sealing (ChatSocketSecurity.cpp)
    // Every message of this connection is sealed, both ways.
    bool IsEncrypted() const;
    // The peer's identity key once it has proved it; empty on a plain connection.
    const QByteArray& PeerKey() const;
    // The ID the peer's key is checked against (empty until it is known).
    const QString& KeyOwner() const { return m_keyOwner; }
    // The ID this side knows the peer by: the one it asked for, or the one
    // the peer asked or answered with; until then the peer record's ID, which
    // on the asking side is only the peer's address.
    QString contactId() const;

protected:
    // Opens the log file at the name and writes the header through the view.
    void OpenLogFile(const QString& name, bool groupLog);
    // Empties the open log file and writes its header again, as for a new file.
    void RestartLogFile(bool groupLog);
    ChatViewApi* m_view = nullptr;
    ChatEngine& m_engine;

private:
    // The connection's handlers of what its PeerConnection reports.
    PeerConnection* makeLink();
    // The colour of the lines of that ID: while arrived bytes are handled,
    // the contact list is searched once for a run of lines of one ID (the
    // list does not change meanwhile).
    unsigned colourFor(const ByteText& id);
    // A peer's line in the view, for the engine's attention hook: told at
    // once, or (while arrived bytes are handled) with the others of the
    // arrival, before anything but a line is handled.
    void noteLine(const QString& nickName, const QString& id, QString text);
    void tellAttention();
    // Anything but a line may end the connection, open a prompt or change
    // the group: the lines before it are told first, and the group that
    // lines are relayed to is looked at anew.
    void beforeOtherThanLine();
    void onDisconnected(CloseCause cause);
    // New bytes: handled (OnReceive), then a waiting stranger's flood checked.
    void onReadyRead();
    // A stranger's prompt waits: true when the connection may let go of it.
    bool waitsAsStranger() const;
    void onBytesWhileWaiting();
    // Ends the connection now; its waiting notices stay queued for the user.
    void letGoOfStranger();
    int handleInit();
    // The connecting side's first message (RQST, or INFO for a mailed request).
    void sendOpening();
    int handleInfo(QByteArrayView args);
    int handleRqst(QByteArrayView args);
    // An RQST or INFO that names nobody is not taken: plain without "@Name:",
    // sealed without an ID.
    bool namesSomebody(const ChatProtocol::Handshake& h) const;
    void answerRequest(CChatRequest* request, int answer);
    // Where a notice about this connection comes from: owner (null: it
    // outlives the connection), and a stranger's address and fold.
    NoticeOrigin noticeOrigin(QObject* owner) const;
    // A notice about this connection, shown in its turn; then continues (and
    // the connection's reading goes on). False when the queue was full: the
    // connection has been closed.
    bool postNotice(const QString& text, const QString& caption, std::function<void()> then = {});
    // After a prompt: waiting messages and a close that came meanwhile.
    void resumeAfterPrompt();
    // Starts (again) the time limit of the opening exchange.
    void startOpening();
    void onOpeningTimeout();
    void dropForFlood();
    void refuse(bool withRegrets);

    // ---- sealing (ChatSocketSecurity.cpp)
    // The link proved the peer's key: checks it when the ID is known (what
    // this side sends waits for that check). False when the connection's
    // reading must stop (it ended or waits).
    bool onSecured();
    // The link cannot go on (its sealed data damaged, its handshake failed,
    // or the peer gave up on it): tells the user why and ends the connection.
    // format: the notice, %1 the peer's name.
    void onLinkFailed(const QString& format);
    // Whose key the peer's is checked against: the contact of the ID or
    // address (token) it claims or was asked by.
    void setKeyOwner(const QString& token);
    // Checks the peer's key against the key known for id; a changed key is
    // put to the user, then (accepted) then() runs, or the chat ends. False
    // when the question waits (or the connection ended).
    bool checkPeerKey(const QString& id, std::function<void()> then = {});
    // The peer speaks plain although a key is known for the key's owner: put
    // to the user ("Continue Unencrypted" or "End Chat"; the choice holds for
    // this connection only), then (continued) then() runs. False when the
    // question waits (or the connection ended); true when nothing is asked.
    bool checkPlainPeer(std::function<void()> then);
    // What the request dialog says of the request's security.
    QString requestSecurityWords() const;
    // A member joined the group: who of the group is not encrypted is told
    // to those who are (PLAIN).
    void tellGroupSecurity();
    // The host told this member of a group member without encryption.
    void onPlainMember(QByteArrayView args);
    // The speaker's name, marked when the line travelled unencrypted in a
    // group that has encrypted members.
    QString groupMarked(const QString& nickName);
    // Ends the connection because its user did not accept the peer's key (the peer is told).
    void endRejectingKey();
    // The window's line that says whether the chat is encrypted, once, as
    // soon as the connection has a view and the link has decided.
    void announceSecurity();
    // Who the security lines name.
    QString securityName() const;
    // The socket and the sealed link; a child of this object.
    PeerConnection* const m_link;
    QString m_keyOwner;
    bool m_keyChecked = false;
    // This side said Yes: the peer's first line is expected to be its greeting.
    bool m_greetingDue = false;
    bool m_announced = false;
    // The user went on unencrypted with a peer whose key is known (this connection only).
    bool m_plainAccepted = false;
    // Group host: this (encrypted) member's user let its lines go on to unencrypted members.
    bool m_relayToPlain = false;
    // Group member: the user was asked whether its lines may go on unencrypted.
    bool m_groupRelayAsked = false;
    // The user has been told why the link failed: its close says nothing more.
    bool m_failureTold = false;
    std::unique_ptr<CPeerInfo> m_peer;
    // "PCHAT ID (NICK) " of the peer, built on its first relayed line.
    QByteArray m_pchatPrefix;
    std::unique_ptr<QFile> m_logFile;
    bool m_logIsOpen = false;
    // The lines not yet told to the attention hook, the last one's sender
    // and text.
    struct UntoldLines {
        ChatViewApi* view = nullptr;
        int count = 0;
        QString nickName, id, text;
    };
    UntoldLines m_untold;
    // The colour of m_colourId, while arrived bytes are handled.
    QByteArray m_colourId;
    std::optional<unsigned> m_colour;
    // The other group members, looked up once while arrived bytes are handled,
    // and whether any of them is (not) encrypted.
    struct RelayPlan {
        std::vector<CChatSocket*> others;
        bool anyPlain = false, anySealed = false;
    };
    const RelayPlan& relayPlan();
    std::optional<RelayPlan> m_relayPlan;
};
