#include "base/platform/EventLoopProbe.h"

#include <QTimer>

EventLoopProbe::EventLoopProbe(const QString& path, QObject* parent)
    : QObject(parent)
    , m_file(path)
    , m_timer(new QTimer(this))
{
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return;
    m_clock.start();
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(IntervalMs);
    connect(m_timer, &QTimer::timeout, this, &EventLoopProbe::tick);
    m_dueNs = qint64(IntervalMs) * 1000000;
    m_timer->start();
}

EventLoopProbe::~EventLoopProbe() { m_file.flush(); }

void EventLoopProbe::tick()
{
    const qint64 due = m_dueNs;
    QMetaObject::invokeMethod(
        this,
        [this, due] {
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 ms = now / 1000000;
            m_file.write(QByteArray::number(ms) + ' ' + QByteArray::number((now - due) / 1000) + '\n');
            if (ms - m_lastFlushMs >= 1000) {
                m_file.flush();
                m_lastFlushMs = ms;
            }
        },
        Qt::QueuedConnection);
    // The next sample is due an interval after now: a late tick is counted
    // once, not again in every tick that follows it.
    m_dueNs = m_clock.nsecsElapsed() + qint64(IntervalMs) * 1000000;
}
