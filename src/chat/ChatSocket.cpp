#include "chat/ChatSocket.h"

#include "base/ChatViewApi.h"
#include "base/Folders.h"
#include "base/LocalAddress.h"
#include "base/MessageBox.h"
#include "base/NamedSounds.h"
#include "base/Notices.h"
#include "base/PeerSocket.h"
#include "base/PromptQueue.h"
#include "base/ServiceListener.h"
#include "base/Services.h"
#include "base/Strings.h"
#include "chat/ChatConnections.h"
#include "chat/ChatEngine.h"
#include "chat/ChatLog.h"
#include "chat/ChatTexts.h"
#include "chat/ChatUi.h"
#include "security/SecurityService.h"
#include "security/SecurityTexts.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

using namespace ChatProtocol;

namespace {

constexpr unsigned kSoundColour = 255;  // pure red
// The name and ID of a line from a connection with no peer record.
const QString kNobody;

}  // namespace

// ---------------------------------------------------------------- life cycle

CChatSocket::CChatSocket(ChatEngine& engine, QObject* parent)
    : QObject(parent)
    , m_engine(engine)
    , m_link(NulFramer::DefaultCap, &engine.context().pendingBytes)
{
    // No flush: what a turn of the event loop sends goes out in one write.
    m_link.setWriter([this](QByteArrayView bytes) { return WriteToPeer(m_socket, bytes, false); });
    if (engine.context().flags.loggingOn.load()) m_logFile = std::make_unique<QFile>();
    engine.connections().RegisterLiveConnection(this);
}

CChatSocket::CChatSocket(ChatEngine& engine, QTcpSocket* accepted)
    : CChatSocket(engine)
{
    attachSocket(accepted);
    m_link.startAccepting(engine.context().security.linkIdentity(), "chat");
    // A stranger has to ask (RQST) or answer (INFO) in time.
    startOpening();
}

CChatSocket::~CChatSocket()
{
    m_engine.connections().UnregisterLiveConnection(this);
    Unregister();
    Close();
    // The peer record goes first: a request dialog still open ends with 3.
    m_peer.reset();
    m_logFile.reset();
}

void CChatSocket::attachSocket(QTcpSocket* socket)
{
    m_socket = socket;
    socket->setParent(this);
    socket->setReadBufferSize(ReadBufferSize);
    // Writes are gathered per turn of the event loop already; waiting for
    // more would only hold the last lines of a turn back until the peer
    // acknowledges the ones before (a delayed acknowledgement: 40 ms here).
    SendWithoutDelay(socket);
    // Queued: a handler may end this connection, which must never happen
    // while the socket's own code is still on the stack.
    connect(
        socket, &QAbstractSocket::connected, this, [this] { OnConnect(true); }, Qt::QueuedConnection);
    connect(
        socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) { noteError(e); },
        Qt::QueuedConnection);
    // One queued call per arrival: each is a posted event and a wake-up of the loop.
    connect(socket, &QIODevice::readyRead, this, &CChatSocket::onReadyRead, Qt::QueuedConnection);
    connect(socket, &QAbstractSocket::disconnected, this, &CChatSocket::onDisconnected, Qt::QueuedConnection);
}

void CChatSocket::Connect(const QString& address, int port)
{
    auto* socket = new QTcpSocket(this);
    attachSocket(socket);
    m_link.startConnecting(m_engine.context().security.linkIdentity(), "chat");
    m_connecting = true;
    m_connectTimer = new QTimer(this);
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, [this] {
        if (m_connecting) OnConnect(false);
    });
    m_connectTimer->start(ConnectTimeoutMs);
    if (!ConnectToPeer(socket, address, port)) {
        QMetaObject::invokeMethod(
            this, [this] { OnConnect(false); }, Qt::QueuedConnection);
        return;
    }
}

void CChatSocket::Close()
{
    if (m_connectTimer) m_connectTimer->stop();
    m_connecting = false;
    QTcpSocket* socket = m_socket;
    if (!socket) return;
    m_socket = nullptr;
    QObject::disconnect(socket, nullptr, this, nullptr);
    CloseDetachedSocket(socket);
}

void CChatSocket::Destroy()
{
    if (m_destroyed) return;
    m_destroyed = true;
    // Prompts still waiting for this connection go with it.
    m_engine.context().prompts.drop(this);
    openingDone();
    Unregister();
    Close();
    m_view = nullptr;
    // Lines are told before anything that may end a connection is handled;
    // whatever is left names a view that may be going.
    m_untold = {};
    m_peer.reset();
    deleteLater();
}

void CChatSocket::Unregister()
{
    ChatConnections& c = m_engine.connections();
    if (c.PrivateList().remove(this)) return;
    if (c.PendingList().remove(this)) return;
    c.GroupList().remove(this);
}

bool CChatSocket::IsPrivate() const { return m_engine.connections().PrivateList().contains(this); }
bool CChatSocket::IsInGroup() const { return m_engine.connections().GroupList().contains(this); }
bool CChatSocket::IsPending() const { return m_engine.connections().PendingList().contains(this); }

void CChatSocket::SetView(IChatView* view)
{
    // As in Destroy: the view left may be going.
    m_untold = {};
    m_view = view;
}

void CChatSocket::SetPeer(CPeerInfo* peer)
{
    m_peer.reset(peer);
    m_pchatPrefix.clear();
}

// ---------------------------------------------------------------- sending

bool CChatSocket::Send(QByteArrayView text)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) return false;
    return m_link.send(text);
}

bool CChatSocket::SendFramed(const QByteArray& framed)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) return false;
    // A plain connection takes the frame as it is; a sealed one seals its text.
    if (!m_link.isPlain()) return m_link.send(QByteArrayView(framed).chopped(1));
    // No flush: the socket writes what waits when the event loop turns, once
    // for all the messages of the turn.
    return m_socket->write(framed) == framed.size();
}

bool CChatSocket::SendGreeting(QByteArrayView text)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) return false;
    return m_link.sendGreeting(text);
}

bool CChatSocket::SendSound(SoundCode code) { return Send(BuildSnd(code)); }

void CChatSocket::SendChat(const QString& text) { Send(BuildChat(text)); }

void CChatSocket::Relay(QByteArrayView text)
{
    if (!m_peer) return;
    // While arrived bytes are handled the group is looked at once for a run
    // of lines: only something other than a line can change it, and nothing
    // is deleted before control is back in the event loop.
    if (!m_receiving || !m_relayKnown) {
        m_relayTo.clear();
        LockedObjectList<CChatSocket>& group = m_engine.connections().GroupList();
        auto g = group.guard();
        // A member alone, or a connection outside the group, has nobody to tell.
        const int members = group.countWith(this);
        for (int i = 0; members > 1 && i < members; ++i) {
            CChatSocket* member = group.at(i);
            if (member && member != this) m_relayTo.push_back(member);
        }
        m_relayKnown = m_receiving;
    }
    if (m_relayTo.empty()) return;
    if (m_pchatPrefix.isEmpty()) m_pchatPrefix = BuildPchatPrefix(m_peer->GetId(), m_peer->GetNickName());
    // Built once, written to every other member as it is.
    QByteArray pchat;
    pchat.reserve(m_pchatPrefix.size() + text.size() + 1);
    pchat.append(m_pchatPrefix);
    pchat.append(text.data(), text.size());
    pchat.append('\0');
    for (CChatSocket* member : m_relayTo) member->SendFramed(pchat);
}

void CChatSocket::Quit()
{
    ShowTerminated();
    Send(BuildQuit());
    Close();
    Destroy();
}

void CChatSocket::refuse(bool withRegrets)
{
    if (withRegrets) Send(BuildRegr(m_engine.CurrentChatIdentity().id));
    Close();
    Destroy();
}

// ---------------------------------------------------------------- notifications

void CChatSocket::noteError(int error)
{
    if (m_destroyed) return;
    if (m_connecting) {
        OnConnect(false);
        return;
    }
    m_lastError = error;
}

void CChatSocket::onDisconnected()
{
    const CloseCause cause =
        m_lastError == QAbstractSocket::NetworkError ? CloseCause::NetworkDown : CloseCause::PeerClosed;
    // Nothing a stranger sent is still to be shown once its notices are read.
    if (cause == CloseCause::PeerClosed && waitsAsStranger()) {
        letGoOfStranger();
        return;
    }
    OnClose(cause);
}

void CChatSocket::onReadyRead()
{
    QPointer<CChatSocket> self(this);
    OnReceive();
    if (self) onBytesWhileWaiting();
}

bool CChatSocket::waitsAsStranger() const { return m_waiting && !m_receiving && !m_destroyed && !m_view; }

void CChatSocket::onBytesWhileWaiting()
{
    // The socket's buffer is full and the peer keeps sending: its close could
    // never be seen behind what waits, and no real peer has that much to say
    // to a program that has not answered it yet.
    if (waitsAsStranger() && m_socket && m_socket->bytesAvailable() >= ReadBufferSize) letGoOfStranger();
}

void CChatSocket::letGoOfStranger()
{
    // What it asked goes with it: its notices need no answer, and a request
    // of one who left has nobody to answer.
    Close();
    Destroy();
}

QHostAddress CChatSocket::peerHost() const { return m_socket ? m_socket->peerAddress() : QHostAddress(); }

void CChatSocket::OnConnect(bool connected)
{
    if (m_destroyed || !m_connecting) return;
    m_connecting = false;
    if (m_connectTimer) m_connectTimer->stop();
    auto* request = dynamic_cast<CChatRequest*>(m_peer.get());
    if (!request) {
        // Only requests connect; anything else has nobody to report to.
        Close();
        Destroy();
        return;
    }
    if (!connected) {
        const QString who = request->GetOutgoing() ? request->GetNickName() : request->GetId();
        QString text = ::Message(Str::ConnectFailed, who, request->GetAddress());
        // Unless this side's own network failed, the other side did not let
        // the call in: said in plain words.
        if (!m_socket || m_socket->error() != QAbstractSocket::NetworkError) {
            text += QStringLiteral("\n") + ChatText::NotReachable;
        }
        Close();
        // The notice outlives the connection; many failed connects show their
        // boxes one after the other, as far as the queue holds them.
        m_engine.context().notices.PostNotice(nullptr, text, Text::Parlino, Mb::Ok | Mb::IconExclamation);
        Destroy();
        return;
    }
    // The peer's program greets at once; one that stays silent is dropped.
    if (request->GetOutgoing()) startOpening();
    if (request->GetOutgoing() || request->GetSendRegrets()) {
        m_engine.connections().PendingList().append(this);
    } else {
        OpenPrivateWindow();
    }
}

void CChatSocket::OnReceive()
{
    if (m_destroyed || m_receiving || m_waiting || !m_socket) return;
    m_receiving = true;
    m_colourKnown = false;
    m_relayKnown = false;
    QPointer<CChatSocket> self(this);
    bool stopped = false;
    for (;;) {
        // A view into the link's buffer: a plain link makes no copy of the message.
        QByteArrayView message;
        const SecureLink::Status status = m_link.next(message);
        if (status == SecureLink::Status::NeedMore) {
            QByteArray chunk = m_socket ? m_socket->readAll() : QByteArray();
            if (chunk.isEmpty()) break;
            m_link.feedChunk(std::move(chunk));
            continue;
        }
        // Whatever is not a line is handled after the lines before it are told.
        if (status != SecureLink::Status::Message) beforeOtherThanLine();
        if (status == SecureLink::Status::Secured) {
            if (!onSecured()) {
                if (!self || m_destroyed) return;
                break;
            }
            continue;
        }
        if (status == SecureLink::Status::Failed) {
            onLinkFailed(m_link.failure());
            if (!self || m_destroyed) return;
            break;
        }
        if (status == SecureLink::Status::Overflow) {
            // Not the protocol: ends as if the peer had closed.
            m_link.clear();
            Close();
            if (!m_closeHandled) {
                m_closePending = true;
                m_pendingCause = CloseCause::PeerClosed;
            }
            break;
        }
        const int result = ProcessMessage(message);
        if (!self || m_destroyed) return;
        if (!m_announced) announceSecurity();
        if (result < 0) {
            // The rest of what arrived with this message is dropped.
            m_link.clear();
            stopped = true;
            break;
        }
        // A prompt of this connection waits: the next messages wait with it.
        if (m_waiting) break;
    }
    m_receiving = false;
    tellAttention();
    if (m_closePending) {
        m_closePending = false;
        OnClose(m_pendingCause);
        return;
    }
    // Bytes that came while the handler ran are handled like a new arrival.
    if (stopped && m_socket && m_socket->bytesAvailable() > 0) {
        QMetaObject::invokeMethod(this, &CChatSocket::OnReceive, Qt::QueuedConnection);
    }
}

void CChatSocket::OnClose(CloseCause cause)
{
    if (m_destroyed || m_closeHandled) return;
    if (m_receiving || m_waiting) {
        // Handled once the message being handled is done with; a request
        // dialog open on this connection ends now, its request gone.
        m_closePending = true;
        m_pendingCause = cause;
        if (auto* request = dynamic_cast<CChatRequest*>(m_peer.get()); request && request->GetDialog()) {
            m_peer.reset();
        }
        return;
    }
    m_closeHandled = true;
    openingDone();
    QPointer<CChatSocket> self(this);
    // A sealed message the close cut in two is not an ordinary end.
    if (m_link.holdsPartialMessage() && m_view) {
        m_view->AddLine(QString(), SecurityText::CutShort.arg(securityName()), kSoundColour);
    }
    if (cause == CloseCause::NetworkDown) {
        SetNetworkUp(0);
        m_engine.context().notices.PostNotice(nullptr, Text::SocketClosedNetworkDown, Text::TcpIpError,
                                              Mb::Ok | Mb::IconExclamation);
    }
    IChatView* view = m_view;
    if (!view) {
        Destroy();
        return;
    }
    ShowTerminated();
    // A private view closes its window, which destroys this connection; the
    // group view stays and the connection ends itself.
    const bool closed = view->CloseFrame();
    if (!closed && self && !m_destroyed) Destroy();
}

// ---------------------------------------------------------------- messages

QString CChatSocket::PeerAddress() const
{
    if (m_socket && !m_socket->peerAddress().isNull()) return m_socket->peerAddress().toString();
    return m_peer ? m_peer->GetAddress().text() : QString();
}

bool CChatSocket::IsStranger() const { return !m_view && !OutgoingRequest(); }

CChatRequest* CChatSocket::OutgoingRequest() const
{
    auto* request = dynamic_cast<CChatRequest*>(m_peer.get());
    return request && request->GetOutgoing() ? request : nullptr;
}

NoticeOrigin CChatSocket::noticeOrigin(QObject* owner) const
{
    NoticeOrigin origin{owner, {}, {}, {}};
    // A stranger's address gets its share of the queue, and what it says
    // again and again is counted in one notice. Chats the user takes part in
    // are bounded by the queue's places alone.
    if (IsStranger()) {
        origin.source = PeerAddress();
        origin.foldKey = QStringLiteral("unrecognised");
        origin.foldedText = [address = origin.source](int count) { return Text::MoreUnrecognised(count, address); };
    }
    return origin;
}

bool CChatSocket::postNotice(const QString& text, const QString& caption, std::function<void()> then)
{
    m_waiting = true;
    QPointer<CChatSocket> self(this);
    const bool queued = m_engine.context().notices.PostNotice(
        noticeOrigin(this), text, caption, Mb::Ok | Mb::IconExclamation, [self, then = std::move(then)](int) {
            if (!self || self->m_destroyed) return;
            self->m_waiting = false;
            if (then) then();
            if (self && !self->m_destroyed) self->resumeAfterPrompt();
        });
    if (!queued) {
        m_waiting = false;
        dropForFlood();
    }
    return queued;
}

void CChatSocket::resumeAfterPrompt()
{
    if (m_destroyed || m_waiting) return;
    // Messages that waited, and bytes that came meanwhile, are handled now;
    // a close that came meanwhile follows them.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_destroyed || m_waiting) return;
            if (m_socket) {
                OnReceive();
            } else if (m_closePending) {
                m_closePending = false;
                OnClose(m_pendingCause);
            }
        },
        Qt::QueuedConnection);
}

void CChatSocket::dropForFlood()
{
    // More questions than the user can answer are waiting: this peer's goes
    // unanswered and its connection ends, as if it had closed.
    Close();
    Destroy();
}

void CChatSocket::startOpening()
{
    if (!m_openingTimer) {
        m_openingTimer = new QTimer(this);
        m_openingTimer->setSingleShot(true);
        connect(m_openingTimer, &QTimer::timeout, this, &CChatSocket::onOpeningTimeout);
    }
    m_openingTimer->start(m_engine.openingTimeoutMs());
}

void CChatSocket::openingDone()
{
    if (m_openingTimer) m_openingTimer->stop();
    // Past its opening, a connection is no longer given up for a newcomer.
    ServiceListener::markEstablished(m_socket);
}

bool CChatSocket::IsOpening() const { return m_openingTimer && m_openingTimer->isActive(); }

void CChatSocket::onOpeningTimeout()
{
    if (m_destroyed) return;
    // A peer that offered sealing and never proved itself is told apart.
    if (m_link.handshakePending() && m_link.isConnecting()) {
        onLinkFailed(SecureLink::Failure::Handshake);
        return;
    }
    // Nothing was asked or answered in time: the connection ends without a
    // word, as a peer that never spoke deserves.
    Close();
    Destroy();
}

int CChatSocket::ProcessMessage(QByteArrayView message)
{
    const ChatProtocol::Message m = Parse(message);
    if (m.command != Command::Chat && m.command != Command::Pchat && m.command != Command::Snd) beforeOtherThanLine();
    switch (m.command) {
    case Command::Chat:
        if (m_view) {
            const QString& nick = m_peer ? m_peer->GetNickName().text() : kNobody;
            QString text = FromWire(m.args);
            m_view->AddLine(nick, text, m_peer ? colourFor(m_peer->GetId()) : 0);
            noteLine(nick, m_peer ? m_peer->GetId().text() : kNobody, std::move(text));
        }
        Relay(m.args);
        return 0;
    case Command::Pchat: {
        // Shown, never relayed again.
        Pchat p = ParsePchat(m.args);
        if (p.hasText && m_view) {
            m_view->AddLine(p.nickName, p.text, colourFor(p.id));
            noteLine(p.nickName, p.id, std::move(p.text));
        }
        return 0;
    }
    case Command::Quit:
        // The notice outlives the connection, which ends with the close that follows.
        if (m_peer) {
            m_engine.context().notices.PostNotice(noticeOrigin(nullptr), ChatText::Terminated.arg(m_peer->GetId()),
                                                  ChatText::TerminatedCaption, Mb::Ok | Mb::IconInformation);
        }
        return -1;
    case Command::Snd: {
        const Sound* sound = FindSound(m.args);
        // A sound before the chat has a window is neither shown nor played.
        if (!sound || !m_view) return 0;
        m_view->AddLine(m_peer ? m_peer->GetNickName() : QString(), QString::fromLatin1(sound->word), kSoundColour);
        noteLine(m_peer ? m_peer->GetNickName() : QString(), m_peer ? m_peer->GetId() : QString(),
                 QString::fromLatin1(sound->word));
        m_engine.context().sounds.PlayNamedSound(QString::fromLatin1(sound->file));
        return 0;
    }
    case Command::Init:
        return handleInit();
    case Command::Info:
        // An INFO answers a request of ours: an accepted connection that was
        // never asked anything takes none, or any stranger could open a chat
        // window here without the user saying yes. The one exception is the
        // answer to a request this program mailed, from the ID it went to.
        if (!IsPending()) return 0;
        if (m_peer) return handleInfo(m.args);
        return m_engine.mailedRequests().take(ParseHandshake(m.args).id) ? handleInfo(m.args) : 0;
    case Command::Rqst:
        return IsPending() ? handleRqst(m.args) : 0;
    case Command::Regr:
        // Only a request of ours can be refused; from anyone else it says nothing.
        if (OutgoingRequest()) {
            m_engine.context().notices.PostNotice(noticeOrigin(nullptr), ChatText::Refused.arg(FirstToken(m.args)),
                                                  ChatText::RefusedCaption, Mb::Ok | Mb::IconInformation);
        }
        return -1;
    case Command::Err:
        // Never answered.
        return postNotice(FromWire(m.args), ChatText::ErrorCaption) ? 0 : -1;
    case Command::Unknown: {
        const QByteArray word = m.word.toByteArray();
        return postNotice(ChatText::Unrecognized.arg(FromWire(word)), ChatText::ErrorCaption,
                          [this, word] { Send(BuildErr(word)); })
                   ? 0
                   : -1;
    }
    }
    return 0;
}

int CChatSocket::handleInit()
{
    // Only the side that connected holds a request; an INIT on any other
    // connection has nothing to answer.
    auto* request = dynamic_cast<CChatRequest*>(m_peer.get());
    if (!request) return 0;
    openingDone();
    if (request->GetOutgoing()) {
        Send(BuildRqst(m_engine.CurrentChatIdentity(peerHost())));
    } else if (request->GetSendRegrets()) {
        refuse(true);
        return -1;
    } else {
        Send(BuildInfo(m_engine.CurrentChatIdentity(peerHost()), request->GetPrivate(), false));
    }
    // The key is checked against the ID this side meant to reach.
    m_keyOwner = request->GetId();
    // The peer offered sealing: it has the opening time to prove itself.
    if (m_link.handshakePending()) startOpening();
    return 0;
}

int CChatSocket::handleInfo(QByteArrayView args)
{
    openingDone();
    const Handshake h = ParseHandshake(args);
    // The requester names the window after the contact it asked for.
    std::optional<QString> windowName;
    if (m_peer) windowName = m_peer->GetId();
    // The answer to a mailed request names the ID it went to.
    if (!m_peer && m_keyOwner.isEmpty()) {
        m_keyOwner = h.id;
        if (!checkPeerKey(h.id, [this, args] { handleInfo(args); })) return m_destroyed ? -1 : 0;
    }
    SetPeer(new CPeerInfo(h.id, h.nickName, h.address, h.port));
    if (h.isPrivate) {
        OpenPrivateWindow(windowName);
    } else {
        ChatConnections& c = m_engine.connections();
        c.PendingList().remove(this);
        SetView(m_engine.groupChatView());
        c.GroupList().append(this);
        if (IChatView* group = m_engine.groupChatView()) group->FocusEntry();
        OpenLog(windowName);
        announceSecurity();
    }
    if (m_view) m_view->AddLine(QString(), ChatText::SessionInitiated.arg(h.nickName, h.address), 0);
    Send(BuildGreeting(h.nickName, h.address));
    m_engine.context().sounds.Beep();
    return 0;
}

int CChatSocket::handleRqst(QByteArrayView args)
{
    // The stranger has asked; the user may take as long as he likes to answer.
    openingDone();
    const Handshake h = ParseHandshake(args);
    auto* request = new CChatRequest(h.id, h.nickName, h.address, h.port, 0);
    SetPeer(request);
    m_keyOwner = h.id;
    if (m_engine.context().flags.doNotDisturb.load()) {
        request->SetSendRegrets(true);
        answerRequest(request, 2);
        return -1;
    }
    // The dialog opens in its turn, after whatever the user is answering now.
    m_waiting = true;
    QPointer<CChatSocket> self(this);
    PromptQueue::Ask ask;
    ask.owner = this;
    ask.source = PeerAddress();
    ask.show = [self, request] {
        // Ended before its turn came: nothing to ask.
        if (!self || self->m_destroyed || self->m_closePending || self->m_peer.get() != request) return 3;
        self->m_engine.context().sounds.PlayNamedSound(ChatText::RequestSound);
        return self->m_engine.context().ui.runChatRequestDialog(*request, self->m_engine.contacts());
    };
    ask.done = [self, request](int answer) {
        if (!self || self->m_destroyed) return;
        self->m_waiting = false;
        if (const auto& settled = self->m_engine.attention().requestSettled) settled(self);
        // The connection may have ended while the dialog was open.
        if (answer == 3 || self->m_peer.get() != request) {
            self->resumeAfterPrompt();
            return;
        }
        self->answerRequest(request, answer);
    };
    if (!m_engine.context().prompts.post(std::move(ask))) {
        // No place to ask the user: the asker is told he can't talk now, the
        // user afterwards.
        m_waiting = false;
        m_engine.unaskedRequests().note(h.id, h.nickName, PeerAddress());
        m_link.clear();
        refuse(true);
        return -1;
    }
    if (const auto& posted = m_engine.attention().requestPosted) posted(this, *request);
    return 0;
}

void CChatSocket::answerRequest(CChatRequest* request, int answer)
{
    if (answer == 1) {
        // A key is remembered only for a chat the user took; a changed one
        // is put to the user first.
        if (!m_keyChecked && !checkPeerKey(request->GetId(), [this, request] { answerRequest(request, 1); })) return;
        // The accepting side names itself by its address, and always shows
        // the chat privately; the flag tells the requester where to show it.
        Send(BuildInfo(m_engine.CurrentChatIdentity(peerHost()), request->GetPrivate(), true));
        OpenPrivateWindow();
        resumeAfterPrompt();
        return;
    }
    // The rest of what the peer sent is not read: the connection ends here.
    m_link.clear();
    refuse(request->GetSendRegrets());
}

// ---------------------------------------------------------------- views and logs

unsigned CChatSocket::colourFor(const ByteText& id)
{
    if (!m_receiving) return m_engine.ChatColourFor(id);
    // A run of lines of one sender shares the ID's bytes: no comparison needed.
    if (!m_colourKnown || (!m_colourId.isSharedWith(id.bytes()) && m_colourId != id.bytes())) {
        m_colour = m_engine.ChatColourFor(id);
        m_colourId = id.bytes();
        m_colourKnown = true;
    }
    return m_colour;
}

void CChatSocket::noteLine(const QString& nickName, const QString& id, QString text)
{
    if (!m_engine.attention().linesArrived) return;
    if (m_untold.count > 0 && m_untold.view != m_view) tellAttention();
    m_untold.view = m_view;
    ++m_untold.count;
    // A run of lines of one sender names it with the same strings.
    if (!m_untold.nickName.isSharedWith(nickName)) m_untold.nickName = nickName;
    if (!m_untold.id.isSharedWith(id)) m_untold.id = id;
    m_untold.text = std::move(text);
    if (!m_receiving) tellAttention();
}

void CChatSocket::beforeOtherThanLine()
{
    tellAttention();
    m_relayKnown = false;
}

void CChatSocket::tellAttention()
{
    if (m_untold.count == 0) return;
    const UntoldLines lines = std::exchange(m_untold, {});
    if (const auto& arrived = m_engine.attention().linesArrived) {
        arrived(lines.view, lines.count, lines.nickName, lines.id, lines.text);
    }
}

void CChatSocket::ShowTerminated()
{
    if (!m_view || !m_peer) return;
    m_view->AddLine(QString(), ChatText::SessionTerminated.arg(m_peer->GetNickName(), m_peer->GetAddress()), 0);
    m_engine.context().sounds.Beep();
}

void CChatSocket::OpenPrivateWindow(const std::optional<QString>& title)
{
    if (IsPrivate()) return;
    Unregister();
    m_engine.connections().PrivateList().append(this);
    const QString name = title ? *title : (m_peer ? m_peer->GetId() : QString());
    ChatUi& ui = m_engine.context().ui;
    ui.restoreMainWindow();
    IChatView* view =
        ui.createPrivateChatWindow(ChatText::PrivateWindowTitle.arg(name), PrivateWindowRect(ui.mainWindowGeometry()));
    if (!view) return;
    view->SetConnection(this);
    SetView(view);
    view->FocusEntry();
    OpenLog(title);
    announceSecurity();
}

void CChatSocket::OpenLog(const std::optional<QString>& name)
{
    if (!m_view) return;
    OpenLogFile(name ? *name : (m_peer ? m_peer->GetId() : QString()), false);
}

void CChatSocket::OpenLogFile(const QString& name, bool groupLog)
{
    if (!m_logFile || m_logIsOpen) return;
    const QString path = LogFilePath(name);
    // The folder may not be there yet on a first run.
    EnsureFolder(AppFolders::logsFolder());
    const QFileInfo info(path);
    // A name chosen by a peer never writes through a link.
    if (info.isSymLink()) {
        m_logFile.reset();
        return;
    }
    const bool existed = info.exists();
    m_logFile->setFileName(path);
    if (!m_logFile->open(QIODevice::ReadWrite)) {
        m_logFile.reset();
        return;
    }
    m_logIsOpen = true;
    m_logFile->seek(m_logFile->size());
    if (!m_view) return;
    // A group member's file is offered to the group view, which keeps its
    // own group log; one without a log of its own takes no member's file,
    // since the member's file goes when the member goes.
    if (groupLog || m_view != m_engine.groupChatView() || m_view->GetLogFile()) m_view->SetLogFile(m_logFile.get());
    m_view->WriteLog((existed ? QStringLiteral("\n\n") : QString())
                     + LogHeaderLine(groupLog, m_engine.context().clock.localNow()) + QLatin1Char('\n'));
}

void CChatSocket::RestartLogFile(bool groupLog)
{
    if (!m_logFile || !m_logIsOpen) return;
    m_logFile->resize(0);
    m_logFile->seek(0);
    if (m_view) m_view->WriteLog(LogHeaderLine(groupLog, m_engine.context().clock.localNow()) + QLatin1Char('\n'));
}
