#include "alerts/AlertSocket.h"

#include "alerts/AlertDisplay.h"
#include "alerts/AlertService.h"
#include "alerts/AlertTexts.h"
#include "base/net/LocalAddress.h"
#include "base/platform/NamedSounds.h"
#include "base/platform/Services.h"
#include "base/text/Strings.h"
#include "base/ui/MessageBox.h"
#include "base/ui/Notices.h"
#include "base/ui/PromptQueue.h"
#include "chat/ChatProtocol.h"
#include "chat/ChatTexts.h"
#include "security/Fingerprint.h"
#include "security/SecurityService.h"
#include "security/SecurityTexts.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

using namespace AlertProtocol;

// ---------------------------------------------------------------- life cycle

CAlertSocket::CAlertSocket(AlertService& service, const QString& identifier, const QString& address,
                           const QString& alertText)
    : QObject(&service)
    , m_service(service)
    , m_link(makeLink())
    , m_identifier(identifier)
    , m_address(address)
    , m_alertText(alertText)
    , m_incoming(false)
    , m_stage(Stage::Connecting)
{
}

CAlertSocket::CAlertSocket(AlertService& service, QTcpSocket* accepted)
    : QObject(&service)
    , m_service(service)
    , m_link(makeLink())
    , m_incoming(true)
    , m_stage(Stage::WaitingAlert)
{
    m_link->accept(accepted);
    m_peerAddress = accepted->peerAddress();
    startTimeLimit();
}

CAlertSocket::~CAlertSocket()
{
    m_service.AlertList().remove(this);
    Close();
}

PeerConnection* CAlertSocket::makeLink()
{
    const AlertService::Context& c = m_service.context();
    PeerConnection::Handlers h;
    h.connected = [this](bool connected) { OnConnect(connected); };
    h.readable = [this] { OnReceive(); };
    h.closed = [this](CloseCause cause) { OnClose(cause); };
    h.openingExpired = [this] {
        // Nothing is reported: the peer never finished its part.
        Close();
        Destroy();
    };
    h.message = [this](QByteArrayView message) { return ProcessMessage(message); };
    h.secured = [this] { return onSecured() >= 0; };
    h.failed = [this](SecureLink::Failure why) { onLinkFailed(why); };
    h.overflow = [this] {
        // Longer than any message of the protocol, or more than the program
        // holds for all peers together: not a peer of ours.
        Close();
        Destroy();
    };
    // Single messages that each wait for an answer: each goes out at once,
    // and the alert's text waits until the recipient's key has been checked.
    return new PeerConnection(c.security, c.localAddress.listenAddress(),
                              PeerConnection::Options{.protocol = "alert",
                                                      .messageCap = AlertProtocol::MaxMessage,
                                                      .budget = &c.pendingBytes,
                                                      .flushEachWrite = true,
                                                      .holdUntilKeyAccepted = true},
                              std::move(h), this);
}

void CAlertSocket::startTimeLimit()
{
    // Answered, the connection has nothing left to do: the sender's place
    // goes to the next one soon.
    const int ms = m_service.timeLimitMs();
    m_link->startOpening(m_stage == Stage::Answered ? std::min(ms, AlertService::AnsweredLingerMs) : ms);
}

void CAlertSocket::Connect(const QString& address, int port)
{
    m_stage = Stage::Connecting;
    m_link->connectTo(address, port);
}

void CAlertSocket::Close() { m_link->close(); }

void CAlertSocket::Destroy()
{
    if (IsDestroyed()) return;
    m_link->destroy();
    m_service.AlertList().remove(this);
    // A box still waiting for this connection is not shown any more.
    m_service.context().notices.prompts().drop(this);
    deleteLater();
}

bool CAlertSocket::Send(QByteArrayView text) { return m_link->send(text); }

bool CAlertSocket::SendGreeting(QByteArrayView text) { return m_link->sendGreeting(text); }

// ---------------------------------------------------------------- notifications

void CAlertSocket::OnConnect(bool connected)
{
    if (m_stage != Stage::Connecting || !m_link->endConnecting(connected)) return;
    if (!connected) {
        // Every recipient that cannot be reached is named, one box each.
        const QString text = ChatText::ConnectFailed.arg(m_identifier, m_address);
        Close();
        m_service.context().notices.PostNotice(nullptr, text, Text::Parlino, Mb::Ok | Mb::IconExclamation);
        Destroy();
        return;
    }
    m_stage = Stage::WaitingInit;
    startTimeLimit();
}

void CAlertSocket::OnReceive()
{
    if (m_stage == Stage::Answered && !m_link->isReceiving()) {
        // Answered: whatever else comes is not read, only dropped.
        m_link->link().clear();
        if (QTcpSocket* socket = m_link->socket()) socket->readAll();
        return;
    }
    m_link->receive();
}

void CAlertSocket::OnClose(CloseCause cause)
{
    // The messages before the close are handled first.
    if (IsDestroyed() || m_link->deferClose(cause)) return;
    // An encrypted alert whose answer never came, on a connection that ended
    // without its end frame: the sender is told the connection was lost.
    if (!m_incoming && m_stage == Stage::WaitingAnswer && m_link->lostWithoutEnd()) {
        m_service.addGroupLine(QString(), SecurityText::Lost.arg(m_identifier), AlertText::NotReceivedColour);
    }
    if (cause == CloseCause::NetworkDown) {
        m_service.context().localAddress.SetNetworkUp(0);
        m_service.context().notices.PostNotice(nullptr, Text::SocketClosedNetworkDown, Text::TcpIpError,
                                               Mb::Ok | Mb::IconExclamation);
    }
    Destroy();
}

// ---------------------------------------------------------------- messages

int CAlertSocket::ProcessMessage(QByteArrayView message)
{
    const AlertProtocol::Message m = Parse(message);
    switch (m.command) {
    case Command::Init:
        return handleInit();
    case Command::Alrt:
        return handleAlert(message);
    case Command::Aaok:
        return handleAnswer(true);
    case Command::Adnd:
        return handleAnswer(false);
    case Command::Err:
        // Never answered.
        return postNotice(ShowablePeerText(ChatProtocol::FromWire(m.rest), true), AlertText::ErrorCaption);
    case Command::Unknown:
        Send(BuildErr(m.word));
        return postNotice(AlertText::Unrecognized.arg(ShowablePeerText(ChatProtocol::FromWire(m.word), false)),
                          AlertText::ErrorCaption);
    }
    return 0;
}

int CAlertSocket::handleInit()
{
    // Only the sender answers INIT, and only once: a recipient never gets
    // back what it was sent.
    if (m_incoming || m_stage != Stage::WaitingInit) return 0;
    // A recipient whose key is known and whose greeting offers no
    // encryption gets nothing, unless the user went on unencrypted with the
    // person in a chat.
    if (const QString owner = m_link->keyOwnerFor(m_identifier);
        m_link->plainWithKnownKey(owner) && !m_link->plainAllowed(owner)) {
        m_service.context().notices.PostNotice(nullptr, SecurityText::AlertToPlain.arg(m_identifier),
                                               SecurityText::PlainCaption, Mb::Ok | Mb::IconExclamation);
        Close();
        Destroy();
        return -1;
    }
    const std::optional<QByteArray> alrt =
        BuildAlrt(m_service.CurrentSender(socket() ? socket()->peerAddress() : QHostAddress()), m_alertText);
    if (!alrt) {
        Close();
        Destroy();
        return -1;
    }
    Send(*alrt);
    m_stage = Stage::WaitingAnswer;
    return 0;
}

int CAlertSocket::handleAnswer(bool received)
{
    // An answer counts only from a recipient that has the alert.
    if (m_incoming || m_stage != Stage::WaitingAnswer) return 0;
    const QString& text = received ? AlertText::Received : AlertText::NotReceived;
    m_service.addGroupLine(QString(),
                           SecurityText::WithState(text.arg(m_identifier, m_address), m_link->stateInWords()),
                           received ? AlertText::ReceivedColour : AlertText::NotReceivedColour);
    Close();
    Destroy();
    return -1;
}

int CAlertSocket::handleAlert(QByteArrayView message)
{
    if (!m_incoming || m_stage != Stage::WaitingAlert) return 0;
    const std::optional<Alert> alert = ParseAlrt(message);
    if (!alert) {
        // No alert without its labels: the sender is not speaking the protocol.
        Close();
        Destroy();
        return -1;
    }
    // An encrypted alert names its sender; one that does not is no alert.
    if (m_link->isSealed() && alert->id.isEmpty()) {
        Close();
        Destroy();
        return -1;
    }
    // A sender whose key differs from the one known for its contact is not
    // shown, nor one whose key is known and that did not encrypt (unless the
    // user went on unencrypted with the person in a chat): it is told the
    // recipient cannot take it, and the user why.
    const QString owner = m_link->keyOwnerFor(alert->id);
    const std::optional<QByteArray> known = m_link->changedKeyFor(owner);
    if (known || (m_link->plainWithKnownKey(owner) && !m_link->plainAllowed(owner))) {
        m_stage = Stage::Answered;
        startTimeLimit();
        Send(BuildAdnd());
        const QString notice = known ? SecurityText::AlertFromChangedKey.arg(alert->id, Fingerprint(*known),
                                                                             Fingerprint(m_link->peerKey()))
                                     : SecurityText::AlertFromPlain.arg(alert->id);
        m_service.context().notices.PostNotice(nullptr, notice,
                                               known ? SecurityText::KeyChangedCaption : SecurityText::PlainCaption,
                                               Mb::Ok | Mb::IconExclamation);
        return -1;
    }
    m_identifier = alert->id;
    m_nickName = alert->nickName;
    m_address = alert->address;
    m_key = alert->key;
    m_alertText = alert->text;
    m_stage = Stage::Answered;
    // The sender closes once it has the answer; one that does not is closed
    // after a short while.
    startTimeLimit();

    const AlertService::Context& c = m_service.context();
    if (c.flags.doNotDisturb.load()) {
        Send(BuildAdnd());
        return -1;
    }
    AlertDisplay display = MakeAlertDisplay(*alert, m_peerAddress, c.clock.localNow());
    display.security = m_link->stateInWords();
    if (!m_service.ShowAlert(display)) {
        Send(BuildAdnd());
        return -1;
    }
    Send(BuildAaok());
    c.sounds.PlayNamedSound(ChatText::RequestSound);
    return -1;
}

int CAlertSocket::onSecured()
{
    // Only the sender holds anything back: the alert's text.
    if (m_incoming) return 0;
    const QString owner = m_link->keyOwnerFor(m_identifier);
    if (const std::optional<QByteArray> known = m_link->changedKeyFor(owner)) {
        // The text never goes to a key the user has not accepted; a chat with
        // the person is where the new key can be accepted.
        m_service.context().notices.PostNotice(
            nullptr,
            SecurityText::AlertToChangedKey.arg(m_identifier, Fingerprint(*known), Fingerprint(m_link->peerKey())),
            SecurityText::KeyChangedCaption, Mb::Ok | Mb::IconExclamation);
        Close();
        Destroy();
        return -1;
    }
    m_link->acceptPeerKey(owner);
    return 0;
}

void CAlertSocket::onLinkFailed(SecureLink::Failure why)
{
    // The sender asked for this connection and is told; a stranger's ends
    // without a word.
    if (!m_incoming) {
        const QString& format =
            why == SecureLink::Failure::Damaged ? SecurityText::Damaged
            : why == SecureLink::Failure::Refused
                ? (m_link->link().peerEndReason() == SecureLink::Rejected ? SecurityText::PeerRejectedKey
                                                                          : SecurityText::PeerCouldNotVerify)
                : SecurityText::HandshakeFailed;
        m_service.context().notices.PostNotice(nullptr, format.arg(m_identifier), SecurityText::SecurityCaption,
                                               Mb::Ok | Mb::IconExclamation);
    }
    Close();
    Destroy();
}

int CAlertSocket::postNotice(const QString& text, const QString& caption)
{
    // The box belongs to this connection: a peer that closes meanwhile still
    // gets it shown (the close waits for it), but a connection that ends for
    // good (its time limit, shutdown) takes its waiting box along.
    QPointer<CAlertSocket> self(this);
    m_link->waitForPrompt();
    // Under Do Not Disturb the notice is answered at once, inside the handler
    // that posted it: reading simply goes on there. Otherwise the messages
    // that waited (and a close behind them) are handled once it is done.
    const bool queued =
        m_service.context().notices.PostNotice(this, text, caption, Mb::Ok | Mb::IconExclamation, [self](int) {
            if (self) self->m_link->resume();
        });
    if (!queued) {
        // Too many prompts wait already: this peer gets no more of them.
        Close();
        Destroy();
        return -1;
    }
    return 0;
}
