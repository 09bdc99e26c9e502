#include "filetransfer/WindowedReceive.h"

#include "filetransfer/FileJob.h"
#include "filetransfer/WindowedProtocol.h"

#include <QDateTime>
#include <QSaveFile>

using namespace WindowedProtocol;

WindowedReceive::WindowedReceive(PartialFiles& store, PartialOffer offer, QString target, Send send, Finished finished)
    : m_store(store)
    , m_offer(std::move(offer))
    , m_target(std::move(target))
    , m_send(std::move(send))
    , m_finished(std::move(finished))
{
}

WindowedReceive::~WindowedReceive() { stop(); }

bool WindowedReceive::open(QString& error)
{
    PartialFiles::Opening opening = m_store.open(m_target, m_offer, QDateTime::currentDateTimeUtc());
    if (opening.status == PartialFiles::Status::Opened) {
        m_partial = std::move(opening.file);
        return true;
    }
    if (opening.status == PartialFiles::Status::Failed) {
        error = opening.error;
        return false;
    }
    // Another transfer of the same offer writes its partial file now: this
    // one goes beside the target unnamed, as a plain transfer does.
    auto temp = std::make_unique<QSaveFile>(m_target);
    if (!temp->open(QIODevice::WriteOnly)) {
        error = temp->errorString();
        return false;
    }
    m_temp = std::move(temp);
    return true;
}

void WindowedReceive::start(std::function<void()> wanted, int checkMs)
{
    const qint64 held = m_partial ? m_partial->held() : 0;
    if (held == 0) {
        sendWant(0);
        wanted();
        return;
    }
    PartialFile* partial = m_partial.get();
    ContentDigest* state = &m_digest;
    m_check = std::make_unique<FileJob>(
        [partial, state](const std::atomic<bool>& stop, std::atomic<qint64>& read) {
            return partial->digestHeld(*state, &stop, &read);
        },
        [this, held, wanted = std::move(wanted)](std::optional<QByteArray> prefix) {
            if (prefix) {
                m_prefix = *prefix;
                sendWant(held);
            } else {
                // Unreadable, or not checked in time: as if it did not match.
                m_digest = ContentDigest();
                // A file that cannot be emptied must not be written on: the
                // transfer fails at the sender's answer.
                if (!m_partial->empty()) m_error = m_partial->errorString();
                sendWant(0);
            }
            wanted();
        },
        checkMs);
}

void WindowedReceive::sendWant(qint64 held)
{
    m_window = std::make_unique<ReceiveWindow>(m_offer.size, held);
    m_send(BuildWant(m_window->offset(), m_window->limit(), held > 0 ? QByteArrayView(m_prefix) : QByteArrayView()));
}

WindowedReceive::Step WindowedReceive::take(QByteArrayView bytes)
{
    if (!m_window) return Step::Invalid;
    const Message m = Parse(bytes);
    if (!m_from) {
        if (m.kind != Kind::From || !m_window->from(m.offset)) return Step::Invalid;
        if (!m_error.isEmpty()) return Step::Failed;
        m_from = true;
        m_startedAt = m.offset;
        // Not the bytes the sender has: the kept ones go, and their digest with them.
        if (m.offset == 0 && m_partial && m_partial->held() > 0) {
            m_digest = ContentDigest();
            if (!m_partial->empty()) {
                m_error = m_partial->errorString();
                return Step::Failed;
            }
        }
        // A transfer before left every byte (cut off before its DONE): there
        // is nothing more to come.
        if (m_window->complete()) {
            const Step done = finish();
            if (done != Step::Going) return done;
        }
        return Step::Started;
    }
    if (m.kind != Kind::Data || !m_window->data(m.data.size())) return Step::Invalid;
    if (!append(m.data)) return Step::Failed;
    m_digest.add(m.data);
    if (m_window->complete()) return finish();
    if (const std::optional<ReceiveWindow::Grant> grant = m_window->grantDue())
        m_send(BuildMore(grant->received, grant->limit));
    return Step::Going;
}

WindowedReceive::Step WindowedReceive::completeEmpty()
{
    if (m_offer.size != 0) return Step::Invalid;
    return finish();
}

bool WindowedReceive::append(QByteArrayView bytes)
{
    if (m_partial) {
        if (m_partial->append(bytes)) return true;
        m_error = m_partial->errorString();
        return false;
    }
    if (m_temp && m_temp->write(bytes.data(), bytes.size()) == bytes.size()) return true;
    m_error = m_temp ? m_temp->errorString() : QString();
    return false;
}

WindowedReceive::Step WindowedReceive::finish()
{
    // Only the content that was offered is put in place.
    if (m_digest.result() != m_offer.digest) return Step::Invalid;
    // A temporary file is written to disk as it is put in place.
    if (!m_partial) return commit();
    const PartialFile* partial = m_partial.get();
    int* error = &m_syncError;
    m_sync = std::make_unique<FileJob>(
        [partial, error](const std::atomic<bool>&, std::atomic<qint64>&) -> std::optional<QByteArray> {
            if (partial->sync()) return QByteArray();
            *error = errno;
            return std::nullopt;
        },
        [this](std::optional<QByteArray> synced) {
            if (!synced) {
                m_error = qt_error_string(m_syncError);
                m_finished(Step::Failed);
                return;
            }
            m_finished(commit());
        });
    return Step::Going;
}

WindowedReceive::Step WindowedReceive::commit()
{
    const bool done = m_partial ? m_partial->commit(m_target) : m_temp && m_temp->commit();
    if (!done) {
        m_error = m_partial ? m_partial->errorString() : m_temp ? m_temp->errorString() : QString();
        return Step::Failed;
    }
    m_partial.reset();
    m_temp.reset();
    return Step::Complete;
}

void WindowedReceive::discard()
{
    stop();
    if (m_partial) m_partial->discard();
    m_partial.reset();
    if (m_temp) m_temp->cancelWriting();
    m_temp.reset();
}

void WindowedReceive::stop()
{
    m_check.reset();
    m_sync.reset();
}
