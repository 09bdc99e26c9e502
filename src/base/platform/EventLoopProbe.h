#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>

class QTimer;

// Measures how long the thread's event loop keeps work waiting, for the flood
// benchmark: every 10 ms a timer is due and posts a call to itself; the time
// from the moment the timer was due until the posted call runs is one sample
// (a busy loop delays both the timer and the call). Samples are appended to
// the file as "MS_SINCE_START LATENCY_US" lines, written out once a second.
// The program starts one when PARLINO_EVENT_LOOP_PROBE names a file.
class EventLoopProbe : public QObject
{
    Q_OBJECT
public:
    explicit EventLoopProbe(const QString& path, QObject* parent = nullptr);
    ~EventLoopProbe() override;
    bool isOpen() const { return m_file.isOpen(); }

    static constexpr int IntervalMs = 10;

private:
    void tick();

    QFile m_file;
    QTimer* m_timer = nullptr;
    QElapsedTimer m_clock;
    qint64 m_dueNs = 0;
    qint64 m_lastFlushMs = 0;
};
