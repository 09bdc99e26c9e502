#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

// Work on a file that takes long for a big one, on a thread of its own: the
// digest of its bytes (about 1.5 s a GiB), or writing it to disk; the
// windows must not wait for it. The work gets a stop flag and a counter of
// the bytes read, and yields a digest (empty for work that has none) or
// nothing when it failed. Its result comes back once, through the event loop
// of the thread that made the job; nothing when the job ran out of time.
// Nothing crosses between the threads but the job's atomics: the thread
// that made the job looks every PollMs whether the work is over, then joins
// its thread and only then reads the result.
//
// Destroying the job stops the work and waits for its thread, which notices
// the stop between two reads: whatever the work writes into must outlive
// the job.
class FileJob : public QObject
{
    Q_OBJECT
public:
    using Work = std::function<std::optional<QByteArray>(const std::atomic<bool>& stop, std::atomic<qint64>& read)>;
    using Done = std::function<void(std::optional<QByteArray> result)>;

    static constexpr int PollMs = 20;

    // timeoutMs > 0: the work counts as failed past it.
    FileJob(Work work, Done done, int timeoutMs = 0, QObject* parent = nullptr);
    ~FileJob() override;
    FileJob(const FileJob&) = delete;
    FileJob& operator=(const FileJob&) = delete;

    // Bytes read so far (any thread).
    qint64 bytesRead() const { return m_read.load(); }

private:
    void check();
    void join();

    Done m_done;
    const int m_timeoutMs;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_over{false};
    std::atomic<qint64> m_read{0};
    std::optional<QByteArray> m_result;  // written by the work's thread before m_over
    QTimer m_poll;
    QElapsedTimer m_age;
    bool m_finished = false;
    std::thread m_thread;
};
