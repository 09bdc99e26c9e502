#include "chat/ChatSocket.h"

#include "base/files/Folders.h"
#include "base/net/LocalAddress.h"
#include "base/net/PeerSocket.h"
#include "base/net/ServiceListener.h"
#include "base/platform/NamedSounds.h"
#include "base/platform/Services.h"
#include "base/text/Strings.h"
#include "base/ui/MessageBox.h"
#include "base/ui/Notices.h"
#include "base/ui/PromptQueue.h"
#include "chat/ChatConnections.h"
#include "chat/ChatEngine.h"
#include "chat/ChatLog.h"
#include "chat/ChatTexts.h"
#include "chat/ChatUi.h"
#include "chat/ChatViewApi.h"
#include "security/PeerConnection.h"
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
    , m_link(makeLink())
{
    if (engine.context().flags.loggingOn.load()) m_logFile = std::make_unique<QFile>();
    engine.connections().RegisterLiveConnection(this);
}

CChatSocket::CChatSocket(ChatEngine& engine, QTcpSocket* accepted)
    : CChatSocket(engine)
{
    m_link->accept(accepted);
    // A stranger has to ask (RQST) or answer (INFO) in time.
    startOpening();
}

PeerConnection* CChatSocket::makeLink()
{
    const ChatEngine::Context& c = m_engine.context();
    PeerConnection::Handlers h;
    h.connected = [this](bool connected) { OnConnect(connected); };
    h.readable = [this] { onReadyRead(); };
    h.closed = [this](CloseCause cause) { onDisconnected(cause); };
    h.openingExpired = [this] { onOpeningTimeout(); };
    h.message = [this](QByteArrayView message) {
        const QPointer<CChatSocket> self(this);
        const int result = ProcessMessage(message);
        if (self && !IsDestroyed() && !m_announced) announceSecurity();
        return result;
    };
    // Whatever is not a line is handled after the lines before it are told.
    h.secured = [this] {
        beforeOtherThanLine();
        return onSecured();
    };
    h.failed = [this](SecureLink::Failure why) {
        beforeOtherThanLine();
        switch (why) {
        case SecureLink::Failure::Damaged:
            onLinkFailed(SecurityText::Damaged);
            return;
        case SecureLink::Failure::Refused:
            onLinkFailed(m_link->link().peerEndReason() == SecureLink::Rejected ? SecurityText::PeerRejectedKey
                                                                                : SecurityText::PeerCouldNotVerify);
            return;
        case SecureLink::Failure::None:
        case SecureLink::Failure::Handshake:
            break;
        }
        onLinkFailed(SecurityText::HandshakeFailed);
    };
    h.overflow = [this] {
        beforeOtherThanLine();
        // Not the protocol: ends as if the peer had closed.
        m_link->link().clear();
        Close();
        m_link->closeAfterReading(CloseCause::PeerClosed);
    };
    h.afterArrival = [this] { tellAttention(); };
    // No flush: what a turn of the event loop sends goes out in one write.
    // The side that connected sends its RQST (or INFO) only once the peer's
    // key has been checked against the one known for the contact.
    return new PeerConnection(c.security, c.localAddress.listenAddress(),
                              PeerConnection::Options{.protocol = "chat",
                                                      .messageCap = NulFramer::DefaultCap,
                                                      .budget = &c.pendingBytes,
                                                      .holdUntilKeyAccepted = true},
                              std::move(h), this);
}

CChatSocket::~CChatSocket()
{
    m_engine.context().security.withdrawPlain(this);
    m_engine.connections().UnregisterLiveConnection(this);
    Unregister();
    Close();
    // The peer record goes first: a request dialog still open ends with 3.
    m_peer.reset();
    m_engine.logs().forgetLog(m_logFile.get());
    m_logFile.reset();
}

void CChatSocket::Connect(const QString& address, int port) { m_link->connectTo(address, port); }

void CChatSocket::Close() { m_link->close(); }

bool CChatSocket::IsDestroyed() const { return m_link->isDestroyed(); }
bool CChatSocket::IsWaitingForPrompt() const { return m_link->isWaiting(); }
QTcpSocket* CChatSocket::socket() const { return m_link->socket(); }

void CChatSocket::Destroy()
{
    if (IsDestroyed()) return;
    m_link->destroy();
    // Prompts still waiting for this connection go with it, and so does the
    // user's leave to send plain to the person.
    m_engine.context().prompts.drop(this);
    m_engine.context().security.withdrawPlain(this);
    Unregister();
    // A view left open (its peer gone) must not reach the connection later.
    if (m_view && m_view->GetConnection() == this) m_view->SetConnection(nullptr);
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

void CChatSocket::SetView(ChatViewApi* view)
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

bool CChatSocket::Send(QByteArrayView text) { return m_link->send(text); }

// No flush: the socket writes what waits when the event loop turns, once for
// all the messages of the turn.
bool CChatSocket::SendFramed(const QByteArray& framed) { return m_link->sendFramed(framed); }

bool CChatSocket::SendGreeting(QByteArrayView text) { return m_link->sendGreeting(text); }

bool CChatSocket::SendSound(SoundCode code) { return Send(BuildSnd(code)); }

void CChatSocket::SendChat(const QString& text) { Send(BuildChat(text)); }

const CChatSocket::RelayPlan& CChatSocket::relayPlan()
{
    // While arrived bytes are handled the group is looked at once for a run
    // of lines: only something other than a line can change it, and nothing
    // is deleted before control is back in the event loop.
    if (m_link->isReceiving() && m_relayPlan) return *m_relayPlan;
    RelayPlan plan;
    LockedObjectList<CChatSocket>& group = m_engine.connections().GroupList();
    const ListLock held(group);
    const std::vector<CChatSocket*>& members = group.items();
    // A member alone, or a connection outside the group, has nobody to tell.
    if (members.size() > 1 && std::find(members.begin(), members.end(), this) != members.end()) {
        for (CChatSocket* member : members) {
            if (member == this) continue;
            plan.others.push_back(member);
            (member->IsEncrypted() ? plan.anySealed : plan.anyPlain) = true;
        }
    }
    m_relayPlan = std::move(plan);
    return *m_relayPlan;
}

void CChatSocket::Relay(QByteArrayView text)
{
    if (!m_peer) return;
    const RelayPlan plan = relayPlan();
    if (!m_link->isReceiving()) m_relayPlan.reset();
    if (plan.others.empty()) return;
    if (m_pchatPrefix.isEmpty()) m_pchatPrefix = BuildPchatPrefix(m_peer->GetId(), m_peer->GetNickName());
    // Built once, written to every other member as it is.
    const auto framed = [&text](const QByteArray& prefix) {
        QByteArray out;
        out.reserve(prefix.size() + text.size() + 1);
        out.append(prefix);
        out.append(text.data(), text.size());
        out.append('\0');
        return out;
    };
    const QByteArray pchat = framed(m_pchatPrefix);
    QByteArray uchat;
    for (CChatSocket* member : plan.others) {
        if (IsEncrypted() && !member->IsEncrypted()) {
            // An encrypted member's lines go on in the clear only with its user's leave.
            if (m_relayToPlain) member->SendFramed(pchat);
        } else if (!IsEncrypted() && member->IsEncrypted()) {
            // An encrypted member sees which lines came unencrypted.
            if (uchat.isEmpty()) uchat = framed(BuildUchatPrefix(m_peer->GetId(), m_peer->GetNickName()));
            member->SendFramed(uchat);
        } else {
            member->SendFramed(pchat);
        }
    }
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

void CChatSocket::onDisconnected(CloseCause cause)
{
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

bool CChatSocket::waitsAsStranger() const { return m_link->isWaiting() && !m_link->isReceiving() && !m_view; }

void CChatSocket::onBytesWhileWaiting()
{
    // The socket's buffer is full and the peer keeps sending: its close could
    // never be seen behind what waits, and no real peer has that much to say
    // to a program that has not answered it yet.
    if (waitsAsStranger() && m_link->bytesWaiting() >= PeerConnection::ReadBufferSize) letGoOfStranger();
}

void CChatSocket::letGoOfStranger()
{
    // What it asked goes with it: its notices need no answer, and a request
    // of one who left has nobody to answer.
    Close();
    Destroy();
}

QHostAddress CChatSocket::peerHost() const
{
    const QTcpSocket* s = socket();
    return s ? s->peerAddress() : QHostAddress();
}

void CChatSocket::OnConnect(bool connected)
{
    if (!m_link->endConnecting(connected)) return;
    auto* request = dynamic_cast<CChatRequest*>(m_peer.get());
    if (!request) {
        // Only requests connect; anything else has nobody to report to.
        Close();
        Destroy();
        return;
    }
    if (!connected) {
        const QString who = request->GetOutgoing() ? request->GetNickName() : request->GetId();
        QString text = ChatText::ConnectFailed.arg(who, request->GetAddress());
        // Unless this side's own network failed, the other side did not let
        // the call in: said in plain words.
        if (!socket() || socket()->error() != QAbstractSocket::NetworkError) {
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
    // A run of lines looks up its colours and the group once.
    if (!m_link->isReceiving()) {
        m_colour.reset();
        m_relayPlan.reset();
    }
    m_link->receive();
}

void CChatSocket::OnClose(CloseCause cause)
{
    if (IsDestroyed() || m_link->phase() == PeerConnection::Phase::Closing) return;
    if (m_link->deferClose(cause)) {
        // Handled once the message being handled is done with; a request
        // dialog open on this connection ends now, its request gone.
        if (auto* request = dynamic_cast<CChatRequest*>(m_peer.get()); request && request->GetDialog()) {
            m_peer.reset();
        }
        return;
    }
    m_link->beginClosing();
    m_link->openingDone();
    QPointer<CChatSocket> self(this);
    // A sealed chat ends with the peer's end frame: a close without it (a
    // message cut in two, or the connection cut between messages) is no
    // ordinary end.
    if (m_link->lostWithoutEnd() && m_view) {
        const QString& format = m_link->link().holdsPartialMessage() ? SecurityText::CutShort : SecurityText::Lost;
        m_engine.AddLine(m_view, QString(), format.arg(securityName()), kSoundColour);
    }
    // Our request's handshake cut off before the peer proved itself.
    if (!m_view && !m_failureTold && m_link->link().isConnecting()
        && m_link->link().state() == SecureLink::State::AwaitingProof) {
        m_engine.context().notices.PostNotice(nullptr, SecurityText::HandshakeFailed.arg(securityName()),
                                              SecurityText::SecurityCaption, Mb::Ok | Mb::IconExclamation);
    }
    if (cause == CloseCause::NetworkDown) {
        m_engine.context().localAddress.SetNetworkUp(0);
        m_engine.context().notices.PostNotice(nullptr, Text::SocketClosedNetworkDown, Text::TcpIpError,
                                              Mb::Ok | Mb::IconExclamation);
    }
    ChatViewApi* view = m_view;
    if (!view) {
        Destroy();
        return;
    }
    ShowTerminated();
    // A private window stays open with the last lines for the user to read;
    // the group view stays anyway. Either way the connection ends itself.
    const bool kept = m_peer && view->keepAfterPeerLeft(ChatText::Terminated.arg(contactId()));
    const bool closed = !kept && view->CloseFrame();
    if (!closed && self && !IsDestroyed()) Destroy();
}

// ---------------------------------------------------------------- messages

QString CChatSocket::PeerAddress() const
{
    if (const QTcpSocket* s = socket(); s && !s->peerAddress().isNull()) return s->peerAddress().toString();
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
    m_link->waitForPrompt();
    QPointer<CChatSocket> self(this);
    const bool queued = m_engine.context().notices.PostNotice(
        noticeOrigin(this), text, caption, Mb::Ok | Mb::IconExclamation, [self, then = std::move(then)](int) {
            if (!self || self->IsDestroyed()) return;
            self->resumeAfterPrompt();
            if (then) then();
        });
    if (!queued) dropForFlood();
    return queued;
}

void CChatSocket::resumeAfterPrompt() { m_link->resume(); }

void CChatSocket::dropForFlood()
{
    // More questions than the user can answer are waiting: this peer's goes
    // unanswered and its connection ends, as if it had closed.
    Close();
    Destroy();
}

void CChatSocket::startOpening() { m_link->startOpening(m_engine.openingTimeoutMs()); }

bool CChatSocket::IsOpening() const { return m_link->isOpening(); }

void CChatSocket::onOpeningTimeout()
{
    if (IsDestroyed()) return;
    // A peer that offered sealing and never proved itself is told apart.
    if (m_link->link().handshakePending() && m_link->link().isConnecting()) {
        onLinkFailed(SecurityText::HandshakeFailed);
        return;
    }
    // Nothing was asked or answered in time: the connection ends without a
    // word, as a peer that never spoke deserves.
    Close();
    Destroy();
}

int CChatSocket::ProcessMessage(QByteArrayView message)
{
    ChatProtocol::Message m = Parse(message);
    // The words of sealed connections are unknown on plain ones, as to any
    // program of the plain protocol.
    if (SealedOnly(m.command) && !IsEncrypted()) m.command = Command::Unknown;
    if (m.command != Command::Chat && m.command != Command::Pchat && m.command != Command::Uchat
        && m.command != Command::Snd) {
        beforeOtherThanLine();
    }
    switch (m.command) {
    case Command::Chat: {
        // The greeting that follows the user's own Yes is no news to him.
        const bool quiet = std::exchange(m_greetingDue, false) && IsGreeting(m.args);
        if (m_view) {
            const QString& nick = m_peer ? m_peer->GetNickName().text() : kNobody;
            QString text = FromWire(m.args);
            m_engine.AddLine(m_view, groupMarked(nick), text, m_peer ? colourFor(m_peer->GetId()) : 0);
            if (!quiet) noteLine(nick, contactId(), std::move(text));
        }
        Relay(m.args);
        return 0;
    }
    case Command::Pchat:
    case Command::Uchat: {
        // Shown, never relayed again; a line the host had unencrypted says so.
        Pchat p = ParsePchat(m.args);
        if (p.hasText && m_view) {
            const QString speaker =
                m.command == Command::Uchat ? SecurityText::MarkNotEncrypted.arg(p.nickName.text()) : p.nickName.text();
            m_engine.AddLine(m_view, speaker, p.text, colourFor(p.id));
            noteLine(p.nickName, p.id, std::move(p.text));
        }
        return 0;
    }
    case Command::PlainMember:
        onPlainMember(m.args);
        return IsDestroyed() ? -1 : 0;
    case Command::Relay:
        m_relayToPlain = ParseRelay(m.args);
        return 0;
    case Command::Quit:
        // The notice outlives the connection, which ends with the close that
        // follows. A private window says it in its last line instead.
        if (m_peer && !IsPrivate()) {
            m_engine.context().notices.PostNotice(noticeOrigin(nullptr), ChatText::Terminated.arg(contactId()),
                                                  ChatText::TerminatedCaption, Mb::Ok | Mb::IconInformation);
        }
        return -1;
    case Command::Snd: {
        const Sound* sound = FindSound(m.args);
        // A sound before the chat has a window is neither shown nor played.
        if (!sound || !m_view) return 0;
        m_engine.AddLine(m_view, m_peer ? m_peer->GetNickName() : QString(), QString::fromLatin1(sound->word),
                         kSoundColour);
        noteLine(m_peer ? m_peer->GetNickName() : QString(), contactId(), QString::fromLatin1(sound->word));
        m_engine.context().sounds.PlayNamedSound(QString::fromLatin1(sound->file));
        return 0;
    }
    case Command::Init:
        return handleInit();
    case Command::Info: {
        // An INFO answers a request of ours: an accepted connection that was
        // never asked anything takes none, or any stranger could open a chat
        // window here without the user saying yes. The one exception is the
        // answer to a request this program mailed, from the ID it went to.
        if (!IsPending()) return 0;
        const Handshake h = ParseHandshake(m.args);
        if (!namesSomebody(h)) return 0;
        if (m_peer) return handleInfo(m.args);
        return m_engine.mailedRequests().take(h.id) ? handleInfo(m.args) : 0;
    }
    case Command::Rqst:
        return IsPending() && namesSomebody(ParseHandshake(m.args)) ? handleRqst(m.args) : 0;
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

bool CChatSocket::namesSomebody(const Handshake& h) const
{
    // A plain program always names itself; a sealed one always has an ID:
    // anything else is not a peer of the protocol (an answer whose key field
    // was rewritten on the way carries no name at all).
    return IsEncrypted() ? !h.id.isEmpty() : h.hasName;
}

int CChatSocket::handleInit()
{
    // Only the side that connected holds a request; an INIT on any other
    // connection has nothing to answer.
    auto* request = dynamic_cast<CChatRequest*>(m_peer.get());
    if (!request) return 0;
    m_link->openingDone();
    if (!request->GetOutgoing() && request->GetSendRegrets()) {
        refuse(true);
        return -1;
    }
    // The key is checked against the contact this side meant to reach.
    setKeyOwner(request->GetId());
    // A person whose key is known and whose greeting offers no encryption:
    // the user is asked before a word of the request goes out.
    if (!checkPlainPeer([this] { sendOpening(); })) return IsDestroyed() ? -1 : 0;
    sendOpening();
    return 0;
}

void CChatSocket::sendOpening()
{
    auto* request = dynamic_cast<CChatRequest*>(m_peer.get());
    if (!request) return;
    if (request->GetOutgoing()) {
        Send(BuildRqst(m_engine.CurrentChatIdentity(peerHost())));
    } else {
        // The answer to a mailed request the user said Yes to: the asker greets.
        Send(BuildInfo(m_engine.CurrentChatIdentity(peerHost()), request->GetPrivate(), false));
        m_greetingDue = true;
    }
    // The peer offered sealing: it has the opening time to prove itself.
    if (m_link->link().handshakePending()) startOpening();
}

int CChatSocket::handleInfo(QByteArrayView args)
{
    m_link->openingDone();
    const Handshake h = ParseHandshake(args);
    // The requester names the window after the contact it asked for.
    std::optional<QString> windowName;
    if (m_peer) windowName = m_peer->GetId();
    // The answer to a mailed request names the ID it went to.
    if (!m_peer && m_keyOwner.isEmpty()) {
        setKeyOwner(h.id);
        // Taken up again once the user has answered; the message's bytes do not wait.
        const auto again = [this, copy = args.toByteArray()] { handleInfo(copy); };
        if (!checkPlainPeer(again) || !checkPeerKey(m_keyOwner, again)) return IsDestroyed() ? -1 : 0;
    }
    SetPeer(new CPeerInfo(h.id, h.nickName, h.address, h.port));
    if (h.isPrivate) {
        OpenPrivateWindow(windowName);
    } else {
        ChatConnections& c = m_engine.connections();
        c.PendingList().remove(this);
        SetView(m_engine.groupChatView());
        c.GroupList().append(this);
        if (ChatViewApi* group = m_engine.groupChatView()) group->FocusEntry();
        OpenLog(windowName);
        announceSecurity();
        tellGroupSecurity();
    }
    if (m_view) m_engine.AddLine(m_view, QString(), ChatText::SessionInitiated.arg(h.nickName, h.address), 0);
    Send(BuildGreeting(h.nickName, h.address));
    m_engine.context().sounds.Beep();
    return 0;
}

int CChatSocket::handleRqst(QByteArrayView args)
{
    // The stranger has asked; the user may take as long as he likes to answer.
    m_link->openingDone();
    const Handshake h = ParseHandshake(args);
    auto* request = new CChatRequest(h.id, h.nickName, h.address, h.port, 0);
    SetPeer(request);
    setKeyOwner(h.id);
    request->setSecurity(requestSecurityWords());
    if (m_engine.context().flags.doNotDisturb.load()) {
        request->SetSendRegrets(true);
        answerRequest(request, 2);
        return -1;
    }
    // The dialog opens in its turn, after whatever the user is answering now.
    m_link->waitForPrompt();
    QPointer<CChatSocket> self(this);
    PromptQueue::Ask ask;
    ask.owner = this;
    ask.source = PeerAddress();
    ask.show = [self, request] {
        // Ended before its turn came: nothing to ask.
        if (!self || self->IsDestroyed() || self->m_link->closeDeferred() || self->m_peer.get() != request) return 3;
        self->m_engine.context().sounds.PlayNamedSound(ChatText::RequestSound);
        return self->m_engine.context().ui.runChatRequestDialog(*request, self->m_engine.contacts());
    };
    ask.done = [self, request](int answer) {
        if (!self || self->IsDestroyed()) return;
        self->resumeAfterPrompt();
        if (const auto& settled = self->m_engine.attention().requestSettled) settled(self);
        // The connection may have ended while the dialog was open.
        if (answer == 3 || self->m_peer.get() != request) return;
        self->answerRequest(request, answer);
    };
    if (!m_engine.context().prompts.post(std::move(ask))) {
        // No place to ask the user: the asker is told he can't talk now, the
        // user afterwards.
        m_link->resume();
        m_engine.unaskedRequests().note(h.id, h.nickName, PeerAddress());
        m_link->link().clear();
        refuse(true);
        return -1;
    }
    if (const auto& posted = m_engine.attention().requestPosted) posted(this, *request);
    return 0;
}

void CChatSocket::answerRequest(CChatRequest* request, int answer)
{
    if (answer == 1) {
        // A key is remembered only for a chat the user took; a changed one,
        // or none from a person whose key is known, is put to the user first.
        const auto again = [this, request] { answerRequest(request, 1); };
        if (!checkPlainPeer(again)) return;
        if (!m_keyChecked && !checkPeerKey(m_keyOwner, again)) return;
        // The accepting side names itself by its address, and always shows
        // the chat privately; the flag tells the requester where to show it.
        Send(BuildInfo(m_engine.CurrentChatIdentity(peerHost()), request->GetPrivate(), true));
        // The asker's first line is its greeting.
        m_greetingDue = true;
        OpenPrivateWindow();
        resumeAfterPrompt();
        return;
    }
    // The rest of what the peer sent is not read: the connection ends here.
    m_link->link().clear();
    refuse(request->GetSendRegrets());
}

// ---------------------------------------------------------------- views and logs

unsigned CChatSocket::colourFor(const ByteText& id)
{
    if (!m_link->isReceiving()) return m_engine.ChatColourFor(id);
    // A run of lines of one sender shares the ID's bytes: no comparison needed.
    if (!m_colour || (!m_colourId.isSharedWith(id.bytes()) && m_colourId != id.bytes())) {
        m_colour = m_engine.ChatColourFor(id);
        m_colourId = id.bytes();
    }
    return *m_colour;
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
    if (!m_link->isReceiving()) tellAttention();
}

void CChatSocket::beforeOtherThanLine()
{
    tellAttention();
    m_relayPlan.reset();
}

void CChatSocket::tellAttention()
{
    if (m_untold.count == 0) return;
    const UntoldLines lines = std::exchange(m_untold, {});
    if (const auto& arrived = m_engine.attention().linesArrived) {
        arrived(lines.view, lines.count, lines.nickName, lines.id, lines.text);
    }
}

QString CChatSocket::contactId() const
{
    if (!m_keyOwner.isEmpty()) return m_keyOwner;
    return m_peer ? m_peer->GetId().text() : QString();
}

void CChatSocket::ShowTerminated()
{
    if (!m_view || !m_peer) return;
    m_engine.AddLine(m_view, QString(), ChatText::SessionTerminated.arg(m_peer->GetNickName(), m_peer->GetAddress()),
                     0);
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
    ChatViewApi* view =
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
    // A new log is the user's alone to read: what was said is private.
    const bool opened = existed
                            ? m_logFile->open(QIODevice::ReadWrite)
                            : m_logFile->open(QIODevice::ReadWrite, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!opened) {
        m_logFile.reset();
        return;
    }
    m_logIsOpen = true;
    m_logFile->seek(m_logFile->size());
    if (!m_view) return;
    // A group member's file is offered to the group view, which keeps its
    // own group log; one without a log of its own takes no member's file,
    // since the member's file goes when the member goes.
    ViewLogs& logs = m_engine.logs();
    if ((groupLog || m_view != m_engine.groupChatView() || logs.logOf(m_view))
        && logs.attach(m_view, m_logFile.get())) {
        m_view->logAttached(path);
    }
    m_engine.WriteLog(m_view, (existed ? QStringLiteral("\n\n") : QString())
                                  + LogHeaderLine(groupLog, m_engine.context().clock.localNow()) + QLatin1Char('\n'));
}

void CChatSocket::RestartLogFile(bool groupLog)
{
    if (!m_logFile || !m_logIsOpen) return;
    m_logFile->resize(0);
    m_logFile->seek(0);
    if (m_view)
        m_engine.WriteLog(m_view, LogHeaderLine(groupLog, m_engine.context().clock.localNow()) + QLatin1Char('\n'));
}
