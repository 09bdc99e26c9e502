#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <vector>

// What the benchmarks watch of a running program: its resident memory and
// open descriptors (/proc/PID), and the samples of its event-loop probe (it
// runs one when PARLINO_EVENT_LOOP_PROBE names a file).

struct Sample {
    qint64 rssKiB = 0;
    int fds = 0;
};

Sample sampleOf(qint64 pid);

// The event-loop probe's samples, read on from where the last read stopped.
class ProbeReader
{
public:
    explicit ProbeReader(const QString& path);
    // Latencies (microseconds) written since the last call.
    std::vector<qint64> take();

private:
    QFile m_file;
    QByteArray m_pending;
};

// The value at fraction p (0 to 1) of the sorted samples; -1 for none.
qint64 percentile(std::vector<qint64> v, double p);
