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
#include "filetransfer/FileTexts.h"
#include "filetransfer/FileTransfers.h"
#include "security/Fingerprint.h"
#include "security/SecurityService.h"
#include "security/SecurityTexts.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

using namespace FileProtocol;

namespace {

int percentOf(qint64 done, qint64 total)
{
    if (total <= 0) return 100;
    return static_cast<int>(std::min<qint64>(100, done * 100 / total));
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
    // An unfinished file goes; what was at the chosen path stays.
    if (m_target) m_target->cancelWriting();
    m_target.reset();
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
        fail(why == SecureLink::Failure::Damaged ? SecurityText::DamagedData : SecurityText::UnverifiedPeer);
    };
    h.overflow = [this] {
        m_link->link().clear();
        fail(FileText::InvalidData);
    };
    h.beforeNext = [this] { askAhead(); };
    h.bytesRead = [this] { restartIdle(); };
    // One exchange per block: each message goes out at once, and arriving
    // data is handled at once (no handler runs a nested event loop: the user
    // is asked through the prompt queue; a connection that ends is deleted
    // only from the event loop). The offer (the file's name and size) waits
    // until the recipient's key is checked.
    return new PeerConnection(c.security, c.localAddress.listenAddress(),
                              PeerConnection::Options{.protocol = "file",
                                                      .messageCap = MaxMessage,
                                                      .budget = &c.pendingBytes,
                                                      .flushEachWrite = true,
                                                      .readAtOnce = true,
                                                      .holdUntilKeyAccepted = true},
                              std::move(h), this);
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
    if (m_target) m_target->cancelWriting();
    m_target.reset();
    m_savedPath.clear();
    m_source.reset();
    releaseProgress();
    deleteLater();
}

void CFileSocket::Cancel()
{
    Close();
    Destroy();
}

// ---------------------------------------------------------------- sending

bool CFileSocket::Send(QByteArrayView text) { return m_link->send(text); }

bool CFileSocket::SendGreeting(QByteArrayView text) { return m_link->sendGreeting(text); }

int CFileSocket::onSecured()
{
    if (!m_sender) return 0;
    if (keyChangedFor(m_peerId)) return -1;
    m_link->acceptPeerKey(m_peerId);
    return 0;
}

bool CFileSocket::keyChangedFor(const QString& id)
{
    const std::optional<QByteArray> known = m_link->changedKeyFor(id);
    if (!known) return false;
    const QString& format = m_sender ? SecurityText::FileToChangedKey : SecurityText::FileFromChangedKey;
    post(format.arg(id, Fingerprint(*known), Fingerprint(m_link->peerKey())), SecurityText::KeyChangedCaption,
         Mb::Ok | Mb::IconExclamation);
    Close();
    Destroy();
    return true;
}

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
    restartIdle();
    startOpening();
}

void CFileSocket::OnReceive() { m_link->receive(); }

void CFileSocket::OnClose(CloseCause cause)
{
    if (IsDestroyed()) return;
    if (cause == CloseCause::NetworkDown) {
        m_transfers.context().localAddress.SetNetworkUp(0);
        post(Text::SocketClosedNetworkDown, Text::TcpIpError, Mb::Ok | Mb::IconExclamation);
    }
    Close();
    Destroy();
}

void CFileSocket::restartIdle()
{
    // The user's own dialogs take as long as they take.
    if (m_state == State::Asking || IsDestroyed()) return;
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
    if (IsDestroyed() || m_state == State::Asking || m_link->phase() == PeerConnection::Phase::Connecting) return;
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
    const FileProtocol::Message m = Parse(message);
    switch (m.command) {
    case Command::Empty:
        return fail(FileText::InvalidData);
    case Command::Init:
        // Only the sender is greeted, once.
        if (m_sender && m_state == State::WaitingForInit) {
            m_link->openingDone();
            const UserIdentity::Values me = m_transfers.context().identity.identity();
            // Looked up when not known yet.
            LocalAddressService& local = m_transfers.context().localAddress;
            if (local.GetLocalAddress().isEmpty()) local.RefreshLocalAddress();
            // Told as the recipient should see it (behind a router, its outside address).
            const QString address = local
                                        .GetAnnouncedAddress(socket() ? socket()->peerAddress() : QHostAddress(),
                                                             m_transfers.context().ports.chat)
                                        .address;
            Send(BuildRqst(Offer{me.id, me.nickName, address, QStringLiteral("NotYet"), m_fileName, m_fileSize}));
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

// ---------------------------------------------------------------- recipient

int CFileSocket::handleRqst(QByteArrayView args)
{
    m_link->openingDone();
    const std::optional<Offer> offer = ParseRqst(args);
    if (!offer) return fail(FileText::InvalidData);
    // An offer from a key that differs from the one known for the ID is not put to the user.
    if (keyChangedFor(offer->id)) return -1;
    m_peerId = offer->id;
    m_peerNickName = offer->nickName;
    m_peerAddress = offer->address.isEmpty() ? m_peerAddress : offer->address;
    m_peerKey = offer->key;
    m_fileName = SafeFileName(offer->fileName);
    m_fileSize = offer->size;
    const FileTransfers::Context& c = m_transfers.context();
    // Do Not Disturb: refused at once, without a dialog or a sound.
    if (c.flags.doNotDisturb.load()) return refuse();

    m_state = State::Asking;
    if (m_idleTimer) m_idleTimer->stop();
    // Nothing more is read until the user has answered.
    m_link->waitForPrompt();
    QPointer<CFileSocket> self(this);
    PromptQueue::Ask ask;
    ask.owner = this;
    ask.source = m_peerSource;
    ask.show = [self] { return self && !self->IsDestroyed() ? static_cast<int>(self->askUser()) : int(Answer::Gone); };
    ask.done = [self](int answer) {
        if (self) self->answered(static_cast<Answer>(answer));
    };
    // No place to ask the user: refused, so the sender's program says so.
    if (!c.notices.prompts().post(std::move(ask))) return refuse();
    if (const auto& posted = m_transfers.attention().offerPosted) posted(this, m_peerNickName, m_peerId, m_fileName);
    // Reading stops here; what came after the offer waits for the answer.
    return 0;
}

CFileSocket::Answer CFileSocket::askUser()
{
    const FileTransfers::Context& c = m_transfers.context();
    QPointer<CFileSocket> self(this);
    c.sounds.Beep();
    m_offer = FileOffer{m_peerId, m_fileName, m_fileSize, nullptr};
    const int result = c.ui.runFileRequestDialog(m_offer);
    // The connection may have ended while the dialog was open.
    if (result == 3 || !self || IsDestroyed()) return Answer::Gone;
    m_offer.dialog = nullptr;
    if (result != 1) return Answer::Refused;
    for (;;) {
        const QString path = c.ui.getSaveFilePath(m_fileName);
        if (!self || IsDestroyed()) return Answer::Gone;
        if (path.isEmpty()) return Answer::Refused;
        // Written beside the chosen path and put in place at the end: a
        // transfer that fails leaves what was there.
        auto file = std::make_unique<QSaveFile>(path);
        if (file->open(QIODevice::WriteOnly)) {
            m_target = std::move(file);
            m_savedPath = path;
            return Answer::Accepted;
        }
        c.ui.messageBox(nullptr, FileText::CannotSave.arg(path, file->errorString()), Text::Parlino,
                        Mb::Ok | Mb::IconExclamation);
        if (!self || IsDestroyed()) return Answer::Gone;
    }
}

void CFileSocket::answered(Answer answer)
{
    settleOffer();
    if (IsDestroyed()) return;
    switch (answer) {
    case Answer::Gone:
        Close();
        Destroy();
        return;
    case Answer::Refused:
        refuse();
        return;
    case Answer::Accepted:
        break;
    }
    m_state = State::Receiving;
    m_bytesDone = 0;
    // Nothing to wait for: an empty file is complete at once.
    if (m_fileSize == 0) {
        complete();
        return;
    }
    // What came while the user was asked came before SEND: it is handled
    // first, so a block among it is known for one nobody asked for.
    m_link->resume();
    QPointer<CFileSocket> self(this);
    OnReceive();
    if (!self || IsDestroyed()) return;
    askForBlock();
    resumeReading();
}

bool CFileSocket::askForBlock()
{
    ++m_blocksAsked;
    return Send(BuildSend());
}

void CFileSocket::settleOffer()
{
    if (const auto& settled = m_transfers.attention().offerSettled) settled(this);
}

void CFileSocket::resumeReading()
{
    m_link->resume();
    restartIdle();
}

int CFileSocket::handleRecv(QByteArrayView digits)
{
    // What the count of digits alone tells is checked first; the next block
    // is then asked for before this one is decoded and written, so the
    // sender reads it meanwhile. Bad digits or a write that fails still end
    // the transfer before anything is reported or put in place.
    if (digits.isEmpty() || digits.size() % 2 != 0 || digits.size() / 2 > m_fileSize - m_bytesDone) {
        return fail(FileText::InvalidData);
    }
    --m_blocksAsked;
    const qint64 before = m_bytesDone;
    m_bytesDone += digits.size() / 2;
    const bool last = m_bytesDone >= m_fileSize;
    if (!last && !std::exchange(m_askedAhead, false)) askForBlock();
    if (DecodeBlock(digits, m_block) != BlockStatus::Ok || m_block.size() != m_bytesDone - before) {
        return fail(FileText::InvalidData);
    }
    if (!m_progress) {
        m_progress = m_transfers.context().ui.createFileProgressWindow(*this, false);
        m_sinceProgress.start();
    }
    if (m_target->write(m_block) != m_block.size()) return fail(m_target->errorString());
    showProgress(last);
    return last ? complete() : 0;
}

void CFileSocket::askAhead()
{
    // Only a block that answers a SEND makes the next one due.
    if (m_state != State::Receiving || m_askedAhead || m_blocksAsked <= 0 || m_fileSize - m_bytesDone <= BlockSize)
        return;
    if (m_link->link().arrivedMessageSize() != MaxMessage) return;
    m_askedAhead = askForBlock();
}

int CFileSocket::complete()
{
    if (!m_target->commit()) return fail(m_target->errorString());
    m_target.reset();
    // In place now: destroying the connection leaves it.
    m_savedPath.clear();
    Send(BuildDone());
    post(FileText::Received.arg(m_fileName, m_peerId), FileText::ReceivedCaption, Mb::Ok | Mb::IconInformation);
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
    releaseProgress();
    m_state = State::Finished;
    post(FileText::Sent.arg(m_fileName, m_peerId), FileText::SentCaption, Mb::Ok | Mb::IconInformation);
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
