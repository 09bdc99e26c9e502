#include "filetransfer/FileJob.h"

FileJob::FileJob(Work work, Done done, int timeoutMs, QObject* parent)
    : QObject(parent)
    , m_done(std::move(done))
    , m_timeoutMs(timeoutMs)
{
    // Queued, even from this thread's own timer: the owner may let the job go
    // from inside `done`, which is safe only from a posted call.
    connect(&m_poll, &QTimer::timeout, this, &FileJob::check, Qt::QueuedConnection);
    m_poll.start(PollMs);
    m_age.start();
    m_thread = std::thread([this, work = std::move(work)] {
        m_result = work(m_stop, m_read);
        m_over = true;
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

void FileJob::check()
{
    if (m_finished) return;
    const bool late = m_timeoutMs > 0 && m_age.elapsed() >= m_timeoutMs;
    if (!m_over && !late) return;
    m_finished = true;
    m_poll.stop();
    // Told to stop, the work notices within one read.
    if (!m_over) m_stop = true;
    join();
    std::optional<QByteArray> result = m_stop ? std::nullopt : std::move(m_result);
    // Its owner may let the job go from inside: nothing of it is touched after.
    const Done done = std::move(m_done);
    if (done) done(std::move(result));
}
