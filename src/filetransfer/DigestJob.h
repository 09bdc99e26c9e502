#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

// A digest of a file's bytes taken on a thread of its own: hashing a big
// file (about 1.5 s a GiB) must not hold the windows up. The work gets a stop
// flag and a counter of the bytes read; its result comes back through the
// event loop of the thread that made the job, unless the job was stopped or
// ran out of time first (then `done` gets nothing, once).
//
// Destroying the job stops the work and waits for its thread, which notices
// the stop between two reads: whatever the work writes into must outlive
// the job.
class DigestJob : public QObject
{
    Q_OBJECT
public:
    using Work = std::function<std::optional<QByteArray>(const std::atomic<bool>& stop, std::atomic<qint64>& read)>;
    using Done = std::function<void(std::optional<QByteArray> digest)>;

    // timeoutMs > 0: the work counts as failed past it.
    DigestJob(Work work, Done done, int timeoutMs = 0, QObject* parent = nullptr);
    ~DigestJob() override;
    DigestJob(const DigestJob&) = delete;
    DigestJob& operator=(const DigestJob&) = delete;

    // Bytes read so far (any thread).
    qint64 bytesRead() const { return m_read.load(); }
    bool finished() const { return m_finished; }

private:
    void finish(std::optional<QByteArray> digest);
    void join();

    Done m_done;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_read{0};
    QTimer m_timeout;
    bool m_finished = false;
    std::thread m_thread;
};
