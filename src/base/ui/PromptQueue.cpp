#include "base/ui/PromptQueue.h"

#include <QTimer>

PromptQueue::PromptQueue(int capacity, QObject* parent)
    : QObject(parent)
    , m_capacity(capacity)
{
}

PromptQueue::~PromptQueue() = default;

bool PromptQueue::post(QObject* owner, Show show, Done done)
{
    if (m_closed || waiting() >= m_capacity) return false;
    m_waiting.push_back(Prompt{QPointer<QObject>(owner), owner != nullptr, std::move(show), std::move(done)});
    schedule();
    return true;
}

void PromptQueue::drop(QObject* owner)
{
    if (!owner) return;
    std::erase_if(m_waiting, [owner](const Prompt& p) { return p.owned && p.owner == owner; });
}

void PromptQueue::disown(QObject* owner)
{
    if (!owner) return;
    for (Prompt& p : m_waiting) {
        if (!p.owned || p.owner != owner) continue;
        p.owned = false;
        p.owner = nullptr;
        p.done = {};
    }
}

void PromptQueue::close()
{
    m_closed = true;
    m_waiting.clear();
}

void PromptQueue::schedule()
{
    if (m_scheduled || m_showing) return;
    m_scheduled = true;
    // From the event loop: the handler that posted returns first.
    QTimer::singleShot(0, this, &PromptQueue::runNext);
}

void PromptQueue::runNext()
{
    m_scheduled = false;
    if (m_showing) return;
    // Owners that went away while their prompt waited take it with them.
    while (!m_waiting.empty() && m_waiting.front().owned && !m_waiting.front().owner) m_waiting.pop_front();
    if (m_waiting.empty()) {
        Q_EMIT idle();
        return;
    }
    Prompt prompt = std::move(m_waiting.front());
    m_waiting.pop_front();
    QPointer<PromptQueue> self(this);
    m_showing = true;
    const int answer = prompt.show ? prompt.show() : 0;
    if (!self) return;
    m_showing = false;
    if (prompt.done && (!prompt.owned || prompt.owner)) prompt.done(answer);
    if (!self) return;
    if (m_waiting.empty()) {
        Q_EMIT idle();
    } else {
        schedule();
    }
}

void PromptQueue::runOnOwnThread(std::function<void()> job)
{
    {
        RecursiveLock g(m_handedLock);
        m_handed.push_back(std::move(job));
    }
    QMetaObject::invokeMethod(this, "runHandedJobs", Qt::QueuedConnection);
}

void PromptQueue::runHandedJobs()
{
    for (;;) {
        std::function<void()> job;
        {
            RecursiveLock g(m_handedLock);
            if (m_handed.empty()) return;
            job = std::move(m_handed.front());
            m_handed.pop_front();
        }
        job();
    }
}
