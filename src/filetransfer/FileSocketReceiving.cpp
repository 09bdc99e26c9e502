// The recipient's side of a file connection: the offer put to its user,
// where the file goes, and the blocks of the plain protocol as they come in.
#include "base/platform/NamedSounds.h"
#include "base/settings/CachedFlags.h"
#include "base/text/Strings.h"
#include "base/ui/MessageBox.h"
#include "base/ui/Notices.h"
#include "base/ui/PromptQueue.h"
#include "filetransfer/FileProtocol.h"
#include "filetransfer/FileSocket.h"
#include "filetransfer/FileTexts.h"
#include "filetransfer/FileTransfers.h"
#include "filetransfer/WindowedProtocol.h"
#include "filetransfer/WindowedReceive.h"
#include "security/SecurityTexts.h"

#include <QPointer>
#include <QSaveFile>

using namespace FileProtocol;

int CFileSocket::handleRqst(QByteArrayView args)
{
    m_link->openingDone();
    const std::optional<Offer> offer = ParseRqst(args);
    if (!offer) return fail(FileText::InvalidData);
    // An encrypted offer names its sender.
    if (m_link->isSealed() && offer->id.isEmpty()) return fail(SecurityText::Unnamed);
    // An offer from a key that differs from the one known for the contact,
    // or unencrypted from a person whose key is known, is not put to the user.
    if (refusedForKey(offer->id)) return -1;
    m_peerId = offer->id;
    m_peerNickName = offer->nickName;
    m_peerAddress = offer->address.isEmpty() ? m_peerAddress : offer->address;
    m_peerKey = offer->key;
    m_fileName = SafeFileName(offer->fileName);
    m_fileSize = offer->size;
    // Only a sealed offer comes from a Parlino program; the fields in a plain
    // one are somebody's words.
    if (m_link->isSealed()) m_offeredDigest = WindowedProtocol::OfferedDigest(args);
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
    m_offer = FileOffer{m_peerId, m_fileName, m_fileSize, nullptr, securityWords()};
    const int result = c.ui.runFileRequestDialog(m_offer);
    // The connection may have ended while the dialog was open.
    if (result == 3 || !self || IsDestroyed()) return Answer::Gone;
    m_offer.dialog = nullptr;
    if (result != 1) return Answer::Refused;
    for (;;) {
        const QString path = c.ui.getSaveFilePath(m_fileName);
        if (!self || IsDestroyed()) return Answer::Gone;
        if (path.isEmpty()) return Answer::Refused;
        QString error;
        if (openTarget(path, error)) {
            m_savedPath = path;
            return Answer::Accepted;
        }
        c.ui.messageBox(nullptr, FileText::CannotSave.arg(path, error), Text::Parlino, Mb::Ok | Mb::IconExclamation);
        if (!self || IsDestroyed()) return Answer::Gone;
    }
}

bool CFileSocket::openTarget(const QString& path, QString& error)
{
    if (m_offeredDigest) {
        auto receive = std::make_unique<WindowedReceive>(
            m_transfers.partialFiles(), PartialOffer{m_peerId, m_fileName, m_fileSize, *m_offeredDigest}, path,
            [this](QByteArrayView message) { return Send(message); },
            [this](WindowedReceive::Step step) { windowedReceived(step); });
        if (!receive->open(error)) return false;
        m_windowedReceive = std::move(receive);
        return true;
    }
    // Written beside the chosen path and put in place at the end: a
    // transfer that fails leaves what was there.
    auto file = std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly)) {
        error = file->errorString();
        return false;
    }
    m_target = std::move(file);
    return true;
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
    if (m_windowedReceive) {
        startWindowedReceive();
        return;
    }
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
    if (m_state != State::Receiving || m_windowedReceive || m_askedAhead || m_blocksAsked <= 0
        || m_fileSize - m_bytesDone <= BlockSize)
        return;
    if (m_link->link().arrivedMessageSize() != SecureLink::PaddedSize(MaxMessage)) return;
    m_askedAhead = askForBlock();
}

int CFileSocket::complete()
{
    if (!m_target->commit()) return fail(m_target->errorString());
    m_target.reset();
    return delivered();
}

int CFileSocket::delivered()
{
    // In place now: destroying the connection leaves it.
    m_savedPath.clear();
    Send(BuildDone());
    post(SecurityText::WithState(FileText::Received.arg(m_fileName, m_peerId), securityWords()),
         FileText::ReceivedCaption, Mb::Ok | Mb::IconInformation);
    Close();
    Destroy();
    return -1;
}
