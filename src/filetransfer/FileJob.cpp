#include "filetransfer/FileJob.h"

#include <QMetaObject>
#include <QPointer>

FileJob::FileJob(Work work, Done done, int timeoutMs, QObject* parent)
    : QObject(parent)
    , m_done(std::move(done))
{
    m_timeout.setSingleShot(true);
    // Posted, as the result is: the owner may let the job go from inside `done`.
    connect(
        &m_timeout, &QTimer::timeout, this,
        [this] {
            m_stop = true;
            finish(std::nullopt);
        },
        Qt::QueuedConnection);
    if (timeoutMs > 0) m_timeout.start(timeoutMs);
    m_thread = std::thread([this, work = std::move(work)] {
        std::optional<QByteArray> digest = work(m_stop, m_read);
        // Posted to this object: a job destroyed meanwhile takes the call
        // with it (its destructor waits for this thread first).
        QMetaObject::invokeMethod(
            this, [this, digest = std::move(digest)]() mutable { finish(std::move(digest)); }, Qt::QueuedConnection);
    });
}

FileJob::~FileJob()
{
    m_stop = true;
    join();
}

void FileJob::join()
{
    if (m_thread.joinable()) m_thread.join();
}

void FileJob::finish(std::optional<QByteArray> digest)
{
    if (m_finished) return;
    m_finished = true;
    m_timeout.stop();
    if (m_stop) digest.reset();
    // The work is over (or told to stop, which it notices within one read):
    // whatever it wrote into may be used once its thread is gone.
    join();
    // Its owner may let the job go from inside: nothing of it is touched after.
    const Done done = std::move(m_done);
    if (done) done(std::move(digest));
}
