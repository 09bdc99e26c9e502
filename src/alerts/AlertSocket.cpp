#include "alerts/AlertSocket.h"

#include "alerts/AlertDisplay.h"
#include "alerts/AlertService.h"
#include "alerts/AlertTexts.h"
#include "base/ChatViewApi.h"
#include "base/LocalAddress.h"
#include "base/MessageBox.h"
#include "base/NamedSounds.h"
#include "base/Notices.h"
#include "base/PeerSocket.h"
#include "base/PromptQueue.h"
#include "base/Services.h"
#include "base/Strings.h"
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
    , m_link(AlertProtocol::MaxMessage, &service.context().pendingBytes)
    , m_identifier(identifier)
    , m_address(address)
    , m_alertText(alertText)
    , m_incoming(false)
    , m_stage(Stage::Connecting)
{
    setLinkWriter();
}

CAlertSocket::CAlertSocket(AlertService& service, QTcpSocket* accepted)
    : QObject(&service)
    , m_service(service)
    , m_link(AlertProtocol::MaxMessage, &service.context().pendingBytes)
    , m_incoming(true)
    , m_stage(Stage::WaitingAlert)
{
    setLinkWriter();
    m_link.startAccepting(service.context().security.linkIdentity(), "alert");
    attachSocket(accepted);
    m_peerAddress = accepted->peerAddress();
    startTimeLimit();
}

CAlertSocket::~CAlertSocket()
{
    m_service.AlertList().remove(this);
    Close();
}

void CAlertSocket::attachSocket(QTcpSocket* socket)
{
    m_socket = socket;
    socket->setParent(this);
    socket->setReadBufferSize(ReadBufferSize);
    // Single messages that each wait for an answer: none waits for an acknowledgement.
    SendWithoutDelay(socket);
    // Queued: a handler may end this connection, which must never happen
    // while the socket's own code is still on the stack.
    connect(
        socket, &QAbstractSocket::connected, this, [this] { OnConnect(true); }, Qt::QueuedConnection);
    connect(
        socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) { noteError(e); },
        Qt::QueuedConnection);
    connect(socket, &QIODevice::readyRead, this, &CAlertSocket::OnReceive, Qt::QueuedConnection);
    connect(
        socket, &QAbstractSocket::disconnected, this,
        [this] {
            OnClose(m_lastError == QAbstractSocket::NetworkError ? CloseCause::NetworkDown : CloseCause::PeerClosed);
        },
        Qt::QueuedConnection);
}

void CAlertSocket::startTimeLimit()
{
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, [this] {
            if (m_stage == Stage::Connecting) {
                OnConnect(false);
                return;
            }
            // Nothing is reported: the peer never finished its part.
            Close();
            Destroy();
        });
    }
    int ms = m_service.timeLimitMs();
    if (m_stage == Stage::Connecting) ms = ConnectTimeoutMs;
    // Answered, the connection has nothing left to do: the sender's place
    // goes to the next one soon.
    if (m_stage == Stage::Answered) ms = std::min(ms, AlertService::AnsweredLingerMs);
    m_timer->start(ms);
}

void CAlertSocket::setLinkWriter()
{
    m_link.setWriter([this](QByteArrayView bytes) { return WriteToPeer(m_socket, bytes, true); });
}

void CAlertSocket::Connect(const QString& address, int port)
{
    auto* socket = new QTcpSocket(this);
    attachSocket(socket);
    m_link.startConnecting(m_service.context().security.linkIdentity(), "alert");
    // The alert's text waits until the recipient's key has been checked.
    m_link.holdUntilReleased();
    m_stage = Stage::Connecting;
    startTimeLimit();
    if (!ConnectToPeer(socket, address, port)) {
        QMetaObject::invokeMethod(
            this, [this] { OnConnect(false); }, Qt::QueuedConnection);
        return;
    }
}

void CAlertSocket::Close()
{
    if (m_timer) m_timer->stop();
    QTcpSocket* socket = m_socket;
    if (!socket) return;
    m_socket = nullptr;
    QObject::disconnect(socket, nullptr, this, nullptr);
    CloseDetachedSocket(socket);
}

void CAlertSocket::Destroy()
{
    if (m_destroyed) return;
    m_destroyed = true;
    m_service.AlertList().remove(this);
    // A box still waiting for this connection is not shown any more.
    m_service.context().notices.prompts().drop(this);
    Close();
    deleteLater();
}

bool CAlertSocket::Send(QByteArrayView text)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) return false;
    return m_link.send(text);
}

bool CAlertSocket::SendGreeting(QByteArrayView text)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) return false;
    return m_link.sendGreeting(text);
}

// ---------------------------------------------------------------- notifications

void CAlertSocket::noteError(int error)
{
    if (m_destroyed) return;
    if (m_stage == Stage::Connecting) {
        OnConnect(false);
        return;
    }
    m_lastError = error;
}

void CAlertSocket::OnConnect(bool connected)
{
    if (m_destroyed || m_stage != Stage::Connecting) return;
    if (!connected) {
        // Every recipient that cannot be reached is named, one box each.
        const QString text = ::Message(Str::ConnectFailed, m_identifier, m_address);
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
    if (m_destroyed || m_receiving || m_waitingForPrompt) return;
    m_receiving = true;
    QPointer<CAlertSocket> self(this);
    while (m_socket && !m_waitingForPrompt) {
        if (m_stage == Stage::Answered) {
            // Answered: whatever else comes is not read, only dropped.
            m_link.clear();
            m_socket->readAll();
            break;
        }
        QByteArray message;
        const SecureLink::Status status = m_link.next(message);
        if (status == SecureLink::Status::NeedMore) {
            const QByteArray chunk = m_socket->readAll();
            if (chunk.isEmpty()) break;
            m_link.feed(chunk);
            continue;
        }
        if (status == SecureLink::Status::Secured) {
            if (onSecured() < 0) return;
            continue;
        }
        if (status == SecureLink::Status::Failed) {
            m_receiving = false;
            onLinkFailed();
            return;
        }
        if (status == SecureLink::Status::Overflow) {
            // Longer than any message of the protocol, or more than the
            // program holds for all peers together: not a peer of ours.
            m_receiving = false;
            Close();
            Destroy();
            return;
        }
        const int result = ProcessMessage(message);
        if (!self || m_destroyed) return;
        if (result < 0) {
            m_link.clear();
            break;
        }
    }
    m_receiving = false;
    if (m_closePending && !m_waitingForPrompt) {
        m_closePending = false;
        OnClose(m_pendingCause);
    }
}

void CAlertSocket::OnClose(CloseCause cause)
{
    if (m_destroyed) return;
    if (m_receiving || m_waitingForPrompt) {
        // The messages before the close are handled first.
        m_closePending = true;
        m_pendingCause = cause;
        return;
    }
    if (cause == CloseCause::NetworkDown) {
        SetNetworkUp(0);
        m_service.context().notices.PostNotice(nullptr, Text::SocketClosedNetworkDown, Text::TcpIpError,
                                               Mb::Ok | Mb::IconExclamation);
    }
    Destroy();
}

// ---------------------------------------------------------------- messages

int CAlertSocket::ProcessMessage(const QByteArray& message)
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
    const std::optional<QByteArray> alrt =
        BuildAlrt(m_service.CurrentSender(m_socket ? m_socket->peerAddress() : QHostAddress()), m_alertText);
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
    if (IChatView* view = m_service.groupChatView()) {
        const QString& text = received ? AlertText::Received : AlertText::NotReceived;
        view->AddLine(QString(), text.arg(m_identifier, m_address),
                      received ? AlertText::ReceivedColour : AlertText::NotReceivedColour);
    }
    Close();
    Destroy();
    return -1;
}

int CAlertSocket::handleAlert(const QByteArray& message)
{
    if (!m_incoming || m_stage != Stage::WaitingAlert) return 0;
    const std::optional<Alert> alert = ParseAlrt(message);
    if (!alert) {
        // No alert without its labels: the sender is not speaking the protocol.
        Close();
        Destroy();
        return -1;
    }
    // A sender whose key differs from the one known for its ID is not shown:
    // it is told the recipient cannot take it, and the user why.
    if (m_link.isSealed()) {
        const KnownKeys::Check check = m_service.context().security.knownKeys().check(alert->id, m_link.peerIdentity());
        if (check.verdict == KnownKeys::Verdict::Changed) {
            m_stage = Stage::Answered;
            startTimeLimit();
            Send(BuildAdnd());
            m_service.context().notices.PostNotice(
                nullptr,
                SecurityText::AlertFromChangedKey.arg(alert->id, Fingerprint(check.knownKey),
                                                      Fingerprint(m_link.peerIdentity())),
                SecurityText::KeyChangedCaption, Mb::Ok | Mb::IconExclamation);
            return -1;
        }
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
    if (!m_service.ShowAlert(MakeAlertDisplay(*alert, m_peerAddress, c.clock.localNow()))) {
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
    SecurityService& security = m_service.context().security;
    const QByteArray key = m_link.peerIdentity();
    const KnownKeys::Check check = security.knownKeys().check(m_identifier, key);
    if (check.verdict == KnownKeys::Verdict::Changed) {
        // The text never goes to a key the user has not accepted; a chat with
        // the person is where the new key can be accepted.
        m_service.context().notices.PostNotice(
            nullptr, SecurityText::AlertToChangedKey.arg(m_identifier, Fingerprint(check.knownKey), Fingerprint(key)),
            SecurityText::KeyChangedCaption, Mb::Ok | Mb::IconExclamation);
        m_receiving = false;
        Close();
        Destroy();
        return -1;
    }
    security.accept(m_identifier, key);
    m_link.releaseHeld();
    return 0;
}

void CAlertSocket::onLinkFailed()
{
    // The sender asked for this connection and is told; a stranger's ends
    // without a word.
    if (!m_incoming) {
        const QString& format =
            m_link.failure() == SecureLink::Failure::Damaged ? SecurityText::Damaged : SecurityText::HandshakeFailed;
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
    m_waitingForPrompt = true;
    const bool queued =
        m_service.context().notices.PostNotice(this, text, caption, Mb::Ok | Mb::IconExclamation, [self](int) {
            if (self) self->resume();
        });
    if (!queued) {
        // Too many prompts wait already: this peer gets no more of them.
        m_waitingForPrompt = false;
        Close();
        Destroy();
        return -1;
    }
    return 0;
}

void CAlertSocket::resume()
{
    if (!m_waitingForPrompt) return;
    m_waitingForPrompt = false;
    // Under Do Not Disturb the notice is answered at once, inside the handler
    // that posted it: reading simply goes on there. Otherwise the messages
    // that waited (and a close behind them) are handled now.
    if (m_destroyed || m_receiving) return;
    QMetaObject::invokeMethod(this, &CAlertSocket::OnReceive, Qt::QueuedConnection);
}
