// The windowed transfer on a file connection: the sender's content digest
// before it connects, the offer's fields, and each side's part once the
// recipient answered WANT (docs/file-transfer.md).
#include "filetransfer/ContentDigest.h"
#include "filetransfer/FileJob.h"
#include "filetransfer/FileSocket.h"
#include "filetransfer/FileTexts.h"
#include "filetransfer/FileTransfers.h"
#include "filetransfer/WindowedProtocol.h"
#include "filetransfer/WindowedReceive.h"
#include "filetransfer/WindowedSend.h"

#include <QFile>
#include <QTcpSocket>
#include <QTimer>

namespace {

int wholePercent(qint64 part, qint64 whole) { return whole > 0 ? static_cast<int>(part * 100 / whole) : 0; }

}  // namespace

// ---------------------------------------------------------------- sender, before it connects

void CFileSocket::prepare(int port)
{
    m_state = State::Preparing;
    const int fd = m_source->handle();
    const qint64 size = m_fileSize;
    m_preparing = std::make_unique<FileJob>(
        [fd, size](const std::atomic<bool>& stop, std::atomic<qint64>& read) {
            return DigestDescriptor(fd, size, &stop, nullptr, &read);
        },
        [this, port](std::optional<QByteArray> digest) {
            // A file that cannot be read whole now is offered plain: reading
            // it for the blocks tells the user what is wrong.
            m_contentDigest = digest.value_or(QByteArray());
            if (m_preparingShown) m_preparingShown->stop();
            if (m_progress) m_progress->SetNote(QString());
            Connect(m_peerAddress, port);
        });
    // A big file takes a while: its progress window shows how far, with
    // Cancel, until the file is read.
    m_preparingShown = new QTimer(this);
    connect(m_preparingShown, &QTimer::timeout, this, &CFileSocket::updatePreparing);
    const int after = m_transfers.preparingShownAfterMs();
    m_preparingShown->start(std::max(after, 0));
    if (after <= 0) updatePreparing();
}

void CFileSocket::updatePreparing()
{
    if (m_state != State::Preparing || !m_preparing || IsDestroyed()) return;
    if (!m_progress) {
        m_progress = m_transfers.context().ui.createFileProgressWindow(*this, true);
        m_sinceProgress.start();
        m_preparingShown->setInterval(ProgressIntervalMs * 4);
    }
    if (m_progress) m_progress->SetNote(FileText::Preparing.arg(wholePercent(m_preparing->bytesRead(), m_fileSize)));
}

QByteArray CFileSocket::windowedOfferFields()
{
    // Only an offer that goes sealed: the greeting offered sealing, and this
    // answer takes it (the offer then travels inside the sealed link, or the
    // connection fails).
    if (m_contentDigest.isEmpty() || m_link->link().state() != SecureLink::State::OfferReceived) return {};
    m_offersWindowed = true;
    return WindowedProtocol::OfferFields(m_contentDigest);
}

// ---------------------------------------------------------------- sender

int CFileSocket::startWindowedSend(QByteArrayView want)
{
    m_state = State::Sending;
    WindowedSend::Events events;
    events.send = [this](QByteArrayView message) { return Send(message); };
    events.unwritten = [this] { return socket() ? socket()->bytesToWrite() : 0; };
    events.started = [this] { windowedSendStarted(); };
    events.failed = [this](const QString& why) { fail(why); };
    m_windowedSend = std::make_unique<WindowedSend>(*m_source, m_fileSize, std::move(events));
    return takeWindowedSend(want);
}

void CFileSocket::windowedSendStarted()
{
    if (!m_progress) {
        m_progress = m_transfers.context().ui.createFileProgressWindow(*this, true);
        m_sinceProgress.start();
    }
    m_bytesDone = m_windowedSend->startedAt();
    showResumedAt(m_bytesDone);
    showProgress(true);
}

int CFileSocket::takeWindowedSend(QByteArrayView message)
{
    switch (m_windowedSend->take(message)) {
    case WindowedSend::Step::Going:
        m_bytesDone = m_windowedSend->received();
        showProgress(false);
        return 0;
    case WindowedSend::Step::Finished:
        m_bytesDone = m_fileSize;
        showProgress(true);
        return sent();
    case WindowedSend::Step::Invalid:
        break;
    }
    return fail(FileText::InvalidData);
}

// ---------------------------------------------------------------- recipient

void CFileSocket::startWindowedReceive()
{
    // Nothing to ask for: an empty file is complete once its digest is that of nothing.
    if (m_fileSize == 0) {
        windowedReceived(m_windowedReceive->completeEmpty());
        return;
    }
    // What a transfer before left is checked first; the sender's answer is
    // read once the WANT is out.
    m_windowedReceive->start([this] { resumeReading(); });
}

int CFileSocket::takeWindowedReceive(QByteArrayView message)
{
    return windowedReceived(m_windowedReceive->take(message));
}

int CFileSocket::windowedReceived(WindowedReceive::Step step)
{
    switch (step) {
    case WindowedReceive::Step::Started:
        if (!m_progress) {
            m_progress = m_transfers.context().ui.createFileProgressWindow(*this, false);
            m_sinceProgress.start();
        }
        m_bytesDone = m_windowedReceive->startedAt();
        showResumedAt(m_bytesDone);
        showProgress(true);
        return 0;
    case WindowedReceive::Step::Going:
        m_bytesDone = m_windowedReceive->received();
        showProgress(m_bytesDone == m_fileSize);
        return 0;
    case WindowedReceive::Step::Complete:
        return delivered();
    case WindowedReceive::Step::Invalid:
        return fail(FileText::InvalidData);
    case WindowedReceive::Step::Failed:
        break;
    }
    return fail(m_windowedReceive->errorString());
}

// ---------------------------------------------------------------- both

void CFileSocket::showResumedAt(qint64 offset)
{
    if (m_progress && offset > 0) m_progress->SetNote(FileText::ResumingAt.arg(wholePercent(offset, m_fileSize)));
}

void CFileSocket::stopWindowed()
{
    if (m_preparingShown) m_preparingShown->stop();
    m_preparing.reset();
    if (m_windowedSend) m_windowedSend->stop();
    if (m_windowedReceive) m_windowedReceive->stop();
}
