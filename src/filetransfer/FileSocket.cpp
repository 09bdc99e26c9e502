#include "filetransfer/FileSocket.h"

#include "base/net/LocalAddress.h"
#include "base/platform/NamedSounds.h"
#include "base/settings/UserIdentity.h"
#include "base/text/Strings.h"
#include "base/ui/MessageBox.h"
#include "base/ui/Notices.h"
#include "base/ui/PromptQueue.h"
#include "base/wire/ByteBudget.h"
#include "chat/ChatTexts.h"
#include "chat/PeerInfo.h"
#include "filetransfer/FileJob.h"
#include "filetransfer/FileTexts.h"
#include "filetransfer/FileTransfers.h"
#include "filetransfer/WindowedProtocol.h"
#include "filetransfer/WindowedReceive.h"
#include "filetransfer/WindowedSend.h"
#include "security/Fingerprint.h"
#include "security/SecurityService.h"
#include "security/SecurityTexts.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <utility>

using namespace FileProtocol;

namespace {

int percentOf(qint64 done, qint64 total)
{
    if (total <= 0) return 100;
    return static_cast<int>(std::min<qint64>(100, done * 100 / total));
}

// While the other side's user decides, nothing is expected of the peer for
// as long as that takes; the system probes the quiet connection instead, so
// a peer whose machine went away still ends it (within about two minutes).
void probeWhileQuiet(QTcpSocket* socket)
{
    if (!socket) return;
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const int fd = static_cast<int>(socket->socketDescriptor());
    if (fd < 0) return;
    const int idle = 60, interval = 10, count = 6;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace

// ---------------------------------------------------------------- life cycle

CFileSocket::CFileSocket(FileTransfers& transfers, std::unique_ptr<QFile> file, const QString& fileName,
                         const QString& peerId, const QString& peerAddress)
    : m_transfers(transfers)
    , m_link(makeLink())
    , m_sender(true)
    , m_state(State::Connecting)
    , m_peerAddress(peerAddress)
    , m_peerSource(peerAddress)
    , m_peerId(peerId)
    , m_fileSize(file ? file->size() : 0)
    , m_source(std::move(file))
    , m_fileName(fileName)
{
}

CFileSocket::CFileSocket(FileTransfers& transfers, QTcpSocket* accepted)
    : m_transfers(transfers)
    , m_link(makeLink())
    , m_sender(false)
    , m_state(State::WaitingForOffer)
{
    m_link->accept(accepted);
    m_peerAddress = accepted->peerAddress().toString();
    m_peerSource = m_peerAddress;
    restartIdle();
    startOpening();
}

CFileSocket::~CFileSocket()
{
    // A destroyed connection has left the list already, which may be gone
    // by now (the deletion comes from the event loop).
    if (!IsDestroyed()) {
        RemoveFromList();
        m_transfers.context().notices.prompts().drop(this);
    }
    Close();
    if (RequestDialogLink* dialog = m_offer.dialog) {
        m_offer.dialog = nullptr;
        dialog->requestDestroyed();
    }
    // Nothing reads the source on a worker any more once it closes.
    stopWindowed();
    // An unfinished file goes; what was at the chosen path stays (a windowed
    // transfer's partial file stays for a resume).
    if (m_target) m_target->cancelWriting();
    m_target.reset();
    m_windowedSend.reset();
    m_windowedReceive.reset();
    m_source.reset();
    releaseProgress();
}

PeerConnection* CFileSocket::makeLink()
{
    const FileTransfers::Context& c = m_transfers.context();
    PeerConnection::Handlers h;
    h.connected = [this](bool connected) { OnConnect(connected); };
    h.readable = [this] { OnReceive(); };
    h.closed = [this](CloseCause cause) { OnClose(cause); };
    h.openingExpired = [this] {
        Close();
        Destroy();
    };
    h.message = [this](QByteArrayView message) { return ProcessMessage(message); };
    h.secured = [this] { return onSecured() >= 0; };
    h.failed = [this](SecureLink::Failure why) {
        switch (why) {
        case SecureLink::Failure::Damaged:
            fail(SecurityText::DamagedData);
            return;
        case SecureLink::Failure::Refused:
            fail(m_link->link().peerEndReason() == SecureLink::Rejected ? SecurityText::KeyNotAcceptedThere
                                                                        : SecurityText::KeyNotVerifiedThere);
            return;
        case SecureLink::Failure::None:
        case SecureLink::Failure::Handshake:
            break;
        }
        fail(SecurityText::UnverifiedPeer);
    };
    h.overflow = [this] {
        m_link->link().clear();
        fail(FileText::InvalidData);
    };
    h.beforeNext = [this] { askAhead(); };
    h.bytesRead = [this] { restartIdle(); };
    // What the socket hands to the system counts as the sender's progress
    // against the stall limit, and makes room for the next blocks.
    h.bytesWritten = [this] {
        restartIdle();
        if (m_windowedSend) m_windowedSend->pump();
    };
    // One exchange per block: each message goes out at once, and arriving
    // data is handled at once (no handler runs a nested event loop: the user
    // is asked through the prompt queue; a connection that ends is deleted
    // only from the event loop). The offer (the file's name and size) waits
    // until the recipient's key is checked. Sealed, a windowed block is
    // longer than any plain message.
    return new PeerConnection(c.security, c.localAddress.listenAddress(),
                              PeerConnection::Options{.protocol = "file",
                                                      .messageCap = MaxMessage,
                                                      .budget = &c.pendingBytes,
                                                      .sealedMessageCap = WindowedProtocol::MaxMessage,
                                                      .flushEachWrite = true,
                                                      .readAtOnce = true,
                                                      .holdUntilKeyAccepted = true},
                              std::move(h), this);
}

void CFileSocket::Start(int port)
{
    // Only a sealed offer carries the digest: with encryption off there is
    // nothing to take.
    if (m_source && m_transfers.context().security.linkIdentity()) {
        prepare(port);
        return;
    }
    Connect(m_peerAddress, port);
}

void CFileSocket::Connect(const QString& address, int port)
{
    m_state = State::Connecting;
    m_link->connectTo(address, port);
}

void CFileSocket::Close()
{
    if (m_idleTimer) m_idleTimer->stop();
    m_link->close();
}

void CFileSocket::RemoveFromList() { m_transfers.TransferList().remove(this); }

void CFileSocket::Destroy()
{
    if (IsDestroyed()) return;
    if (m_idleTimer) m_idleTimer->stop();
    m_link->destroy();
    RemoveFromList();
    m_transfers.context().notices.prompts().drop(this);
    // An offer that goes unanswered is no longer worth telling the desktop of.
    if (m_state == State::Asking) settleOffer();
    if (RequestDialogLink* dialog = m_offer.dialog) {
        m_offer.dialog = nullptr;
        dialog->requestDestroyed();
    }
    stopWindowed();
    if (m_target) m_target->cancelWriting();
    m_target.reset();
    m_savedPath.clear();
    m_source.reset();
    releaseProgress();
    deleteLater();
}

void CFileSocket::Cancel()
{
    // The user's Cancel keeps nothing for a resume.
    if (m_windowedReceive) m_windowedReceive->discard();
    Close();
    Destroy();
}

// ---------------------------------------------------------------- sending

bool CFileSocket::Send(QByteArrayView text) { return m_link->send(text); }

bool CFileSocket::SendGreeting(QByteArrayView text) { return m_link->sendGreeting(text); }

int CFileSocket::onSecured()
{
    if (!m_sender) return 0;
    if (refusedForKey(m_peerId)) return -1;
    m_link->acceptPeerKey(m_link->keyOwnerFor(m_peerId));
    return 0;
}

bool CFileSocket::refusedForKey(const QString& id)
{
    const QString owner = m_link->keyOwnerFor(id);
    QString notice;
    QString caption = SecurityText::KeyChangedCaption;
    if (const std::optional<QByteArray> known = m_link->changedKeyFor(owner)) {
        const QString& format = m_sender ? SecurityText::FileToChangedKey : SecurityText::FileFromChangedKey;
        notice = format.arg(id, Fingerprint(*known), Fingerprint(m_link->peerKey()));
    } else if (m_link->plainWithKnownKey(owner) && !m_link->plainAllowed(owner)) {
        notice = (m_sender ? SecurityText::FileToPlain : SecurityText::FileFromPlain).arg(id);
        caption = SecurityText::PlainCaption;
    } else {
        return false;
    }
    post(notice, caption, Mb::Ok | Mb::IconExclamation);
    Close();
    Destroy();
    return true;
}

QString CFileSocket::securityWords() const { return m_link->stateInWords(); }

NoticeOrigin CFileSocket::noticeOrigin(QObject* owner, bool unrecognised) const
{
    NoticeOrigin origin{owner, {}, {}, {}};
    // A stranger's address gets its share of the queue, and its notices wait
    // folded: one, and one that counts the rest. Transfers the user takes
    // part in are bounded by the queue's places alone.
    if (isStranger()) {
        const QString address = m_peerSource;
        origin.source = address;
        origin.foldKey = unrecognised ? QStringLiteral("unrecognised") : QStringLiteral("failed");
        origin.foldedText = [address, unrecognised](int count) {
            return unrecognised ? Text::MoreUnrecognised(count, address) : FileText::MoreFailed(count, address);
        };
    }
    return origin;
}

void CFileSocket::post(const QString& text, const QString& caption, unsigned type)
{
    // No owner: the notice outlives the connection it tells about.
    m_transfers.context().notices.PostNotice(noticeOrigin(nullptr, false), text, caption, type);
}

// ---------------------------------------------------------------- notifications

void CFileSocket::OnConnect(bool connected)
{
    if (!m_link->endConnecting(connected)) return;
    if (!connected) {
        post(ChatText::ConnectFailed.arg(m_peerId, m_peerAddress), Text::Parlino, Mb::Ok | Mb::IconExclamation);
        Close();
        Destroy();
        return;
    }
    m_state = State::WaitingForInit;
    probeWhileQuiet(socket());
    restartIdle();
    startOpening();
}

void CFileSocket::OnReceive() { m_link->receive(); }

void CFileSocket::OnClose(CloseCause cause)
{
    if (IsDestroyed()) return;
    // An encrypted transfer under way that ends without the peer's end
    // frame was not cancelled: the connection was lost. What arrived stays
    // for a resume.
    if ((m_state == State::Sending || m_state == State::Receiving) && m_link->lostWithoutEnd()) {
        ended(SecurityText::LostData);
        return;
    }
    if (cause == CloseCause::NetworkDown) {
        m_transfers.context().localAddress.SetNetworkUp(0);
        post(Text::SocketClosedNetworkDown, Text::TcpIpError, Mb::Ok | Mb::IconExclamation);
    }
    Close();
    Destroy();
}

void CFileSocket::restartIdle()
{
    // A user's dialogs take as long as they take: this side's, or, with the
    // offer out, the recipient's.
    if (m_state == State::Asking || m_state == State::Offered || IsDestroyed()) return;
    m_sinceActivity.start();
    if (!m_idleTimer) {
        m_idleTimer = new QTimer(this);
        m_idleTimer->setSingleShot(true);
        connect(m_idleTimer, &QTimer::timeout, this, &CFileSocket::onIdle);
    }
    // Started once and checked when it fires, not restarted for every block.
    if (!m_idleTimer->isActive()) m_idleTimer->start(m_transfers.idleTimeoutMs());
}

void CFileSocket::startOpening() { m_link->startOpening(m_transfers.openingTimeoutMs()); }

void CFileSocket::onIdle()
{
    if (IsDestroyed() || m_state == State::Asking || m_state == State::Offered
        || m_link->phase() == PeerConnection::Phase::Connecting)
        return;
    const qint64 quiet = m_sinceActivity.elapsed();
    if (quiet < m_transfers.idleTimeoutMs()) {
        m_idleTimer->start(static_cast<int>(m_transfers.idleTimeoutMs() - quiet));
        return;
    }
    // A stalled peer: the transfer ends as if cancelled.
    Close();
    Destroy();
}

// ---------------------------------------------------------------- messages

int CFileSocket::ProcessMessage(QByteArrayView message)
{
    if (m_state == State::Finished) return -1;
    // Past the offer of a windowed transfer only its own messages count.
    if (m_windowedSend) return takeWindowedSend(message);
    if (m_windowedReceive && m_windowedReceive->wanted()) return takeWindowedReceive(message);
    if (m_offersWindowed && m_state == State::Offered && message.startsWith("WANT ")) return startWindowedSend(message);
    const FileProtocol::Message m = Parse(message);
    switch (m.command) {
    case Command::Empty:
        return fail(FileText::InvalidData);
    case Command::Init:
        // Only the sender is greeted, once.
        if (m_sender && m_state == State::WaitingForInit) {
            m_link->openingDone();
            // Nothing of the file goes to a known person's program that did not encrypt.
            if (refusedForKey(m_peerId)) return -1;
            const UserIdentity::Values me = m_transfers.context().identity.identity();
            // Looked up when not known yet.
            LocalAddressService& local = m_transfers.context().localAddress;
            if (local.GetLocalAddress().isEmpty()) local.RefreshLocalAddress();
            // Told as the recipient should see it (behind a router, its outside address).
            const QString address = local
                                        .GetAnnouncedAddress(socket() ? socket()->peerAddress() : QHostAddress(),
                                                             m_transfers.context().ports.chat)
                                        .address;
            Send(BuildRqst(Offer{me.id, me.nickName, address, QStringLiteral("NotYet"), m_fileName, m_fileSize})
                 + windowedOfferFields());
            m_state = State::Offered;
        }
        return 0;
    case Command::Rqst:
        return m_sender || m_state != State::WaitingForOffer ? 0 : handleRqst(m.args);
    case Command::Send:
        return m_sender && (m_state == State::Offered || m_state == State::Sending) ? handleSend() : 0;
    case Command::Recv:
        // A block is the answer to a SEND: one that nobody asked for (before
        // the offer, while the user is asked, before the file exists) is not
        // file data.
        if (m_sender || m_state != State::Receiving || m_blocksAsked <= 0) return fail(FileText::InvalidData);
        return handleRecv(m.args);
    case Command::Done:
        return m_sender ? handleDone() : 0;
    case Command::Regr:
        return m_sender ? handleRegr(m.args) : 0;
    case Command::Err:
        // Never answered.
        return handleUnknown(m.word, QString::fromUtf8(m.args), false);
    case Command::Unknown:
        return handleUnknown(m.word, FileText::Unrecognized.arg(QString::fromUtf8(m.word)), true);
    }
    return 0;
}

int CFileSocket::handleUnknown(QByteArrayView word, const QString& notice, bool answer)
{
    // The prompt queue bounds what a chatty peer can queue: past that it is
    // not speaking the protocol. A stranger's notice goes when it goes.
    if (!m_transfers.context().notices.PostNotice(noticeOrigin(isStranger() ? this : nullptr, true), notice,
                                                  FileText::ErrorCaption, Mb::Ok | Mb::IconExclamation)) {
        Close();
        Destroy();
        return -1;
    }
    if (answer) Send(BuildErr(word));
    return 0;
}

int CFileSocket::fail(const QString& why)
{
    // Nothing that failed is resumed.
    if (m_windowedReceive) m_windowedReceive->discard();
    return ended(why);
}

int CFileSocket::ended(const QString& why)
{
    // What this transfer still had waiting is said by its end.
    m_transfers.context().notices.prompts().drop(this);
    const QString who = m_peerId.isEmpty() ? m_peerAddress : m_peerId;
    post(FileText::Failed.arg(who, why), FileText::ErrorCaption, Mb::Ok | Mb::IconExclamation);
    Close();
    Destroy();
    return -1;
}

int CFileSocket::refuse()
{
    Send(BuildRegr(m_transfers.context().identity.id()));
    Close();
    Destroy();
    return -1;
}

// ---------------------------------------------------------------- sender

int CFileSocket::handleSend()
{
    if (!m_source) return 0;
    if (!m_progress) {
        m_progress = m_transfers.context().ui.createFileProgressWindow(*this, true);
        m_sinceProgress.start();
        m_source->seek(0);
        m_bytesDone = 0;
        m_prepared = -1;
    }
    m_state = State::Sending;
    if (m_prepared < 0 && !prepareBlock()) return -1;
    if (m_prepared > 0 && m_link->socket()) {
        SecureLink& link = m_link->link();
        if (link.isPlain()) {
            // Built with its NUL: straight to the socket.
            m_link->sendFramed(m_wire);
        } else if (!link.sendPrepared()) {
            // Sealed ahead as a rule; sealed now when an answer to the
            // recipient took the prepared block's place.
            link.send(QByteArrayView(m_wire).chopped(1));
        }
        m_bytesDone += m_prepared;
    }
    m_prepared = -1;
    showProgress(m_bytesDone >= m_fileSize);
    // The next block is read while the recipient takes this one.
    if (m_bytesDone < m_fileSize && !prepareBlock()) return -1;
    return 0;
}

bool CFileSocket::prepareBlock()
{
    // Never more than was offered, even when the file has grown since, and
    // nothing is read at the end of the file.
    const qint64 wanted = std::min<qint64>(BlockSize, m_fileSize - m_bytesDone);
    m_prepared = 0;
    if (wanted <= 0) return true;
    m_block.resize(wanted);
    const qint64 n = m_source->read(m_block.data(), wanted);
    if (n < 0) {
        fail(m_source->errorString());
        return false;
    }
    m_prepared = n;
    if (n > 0) {
        BuildRecv(QByteArrayView(m_block.constData(), n), m_wire);
        // Sealed now, while the recipient takes the block before: when its
        // SEND comes, the block goes out at once.
        m_link->link().prepare(QByteArrayView(m_wire).chopped(1));
    }
    return true;
}

int CFileSocket::handleDone()
{
    if (m_state != State::Offered && m_state != State::Sending) return 0;
    // Only a file that went out whole is reported as sent.
    if (m_bytesDone < m_fileSize) return fail(FileText::InvalidData);
    return sent();
}

int CFileSocket::sent()
{
    releaseProgress();
    m_state = State::Finished;
    post(SecurityText::WithState(FileText::Sent.arg(m_fileName, m_peerId), securityWords()), FileText::SentCaption,
         Mb::Ok | Mb::IconInformation);
    // The recipient closes the connection.
    return -1;
}

int CFileSocket::handleRegr(QByteArrayView args)
{
    if (m_state != State::Offered && m_state != State::Sending) return 0;
    releaseProgress();
    m_state = State::Finished;
    post(FileText::Refused.arg(FirstToken(args)), FileText::RefusedCaption, Mb::Ok | Mb::IconInformation);
    return -1;
}

// ---------------------------------------------------------------- progress

void CFileSocket::showProgress(bool force)
{
    if (!m_progress) return;
    const int percent = percentOf(m_bytesDone, m_fileSize);
    if (percent == m_shownPercent) return;
    if (!force && m_shownPercent >= 0 && m_sinceProgress.elapsed() < ProgressIntervalMs) return;
    m_shownPercent = percent;
    m_sinceProgress.restart();
    m_progress->SetProgress(percent);
}

void CFileSocket::releaseProgress()
{
    if (FileProgressView* progress = m_progress) {
        m_progress = nullptr;
        progress->Release();
    }
}
