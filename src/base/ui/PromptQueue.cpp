#include "base/ui/PromptQueue.h"

#include <QTimer>

#include <algorithm>

bool PromptQueue::Prompt::alive() const
{
    if (!folded) return !owned || owner;
    return std::any_of(parts.begin(), parts.end(), [](const Part& p) { return p.alive(); });
}

PromptQueue::PromptQueue(QObject* parent)
    : PromptQueue(Limits{}, parent)
{
}

PromptQueue::PromptQueue(Limits limits, QObject* parent)
    : QObject(parent)
    , m_limits(limits)
{
}

PromptQueue::~PromptQueue() = default;

int PromptQueue::waitingFrom(const QString& source, Kind kind) const
{
    return static_cast<int>(std::count_if(m_waiting.begin(), m_waiting.end(),
                                          [&](const Prompt& p) { return p.kind == kind && p.source == source; }));
}

bool PromptQueue::admits(const Ask& ask) const
{
    if (waiting() >= m_limits.places) return false;
    if (ask.kind == Kind::Notice) {
        const auto notices =
            std::count_if(m_waiting.begin(), m_waiting.end(), [](const Prompt& p) { return p.kind == Kind::Notice; });
        if (notices >= m_limits.noticePlaces) return false;
    }
    if (ask.source.isEmpty()) return true;
    if (ask.kind == Kind::Question) return waitingFrom(ask.source, ask.kind) < m_limits.sourceQuestions;
    // Notices: a share for each kind, so one kind never keeps out another.
    const auto ofKind = std::count_if(m_waiting.begin(), m_waiting.end(), [&](const Prompt& p) {
        return p.kind == Kind::Notice && p.source == ask.source && p.foldKey == ask.foldKey;
    });
    return ofKind < m_limits.sourceNotices;
}

bool PromptQueue::fold(Ask& ask)
{
    // Into the prompt that stands for the source's folded notices, if one waits.
    for (Prompt& p : m_waiting) {
        if (!p.folded || p.source != ask.source || p.foldKey != ask.foldKey) continue;
        Part* part = nullptr;
        for (Part& q : p.parts) {
            if (q.owned == (ask.owner != nullptr) && q.owner == ask.owner) part = &q;
        }
        if (part) {
            ++part->count;
        } else {
            p.parts.push_back(Part{QPointer<QObject>(ask.owner), ask.owner != nullptr, 1, {}});
            part = &p.parts.back();
        }
        if (ask.done) part->done.push_back(std::move(ask.done));
        return true;
    }
    // A first notice of the kind waits: the others are counted in a new prompt.
    const bool firstWaits = std::any_of(m_waiting.begin(), m_waiting.end(), [&](const Prompt& p) {
        return !p.folded && p.source == ask.source && p.foldKey == ask.foldKey && p.alive();
    });
    if (!firstWaits || !admits(ask)) return false;
    Prompt p;
    p.kind = Kind::Notice;
    p.source = ask.source;
    p.foldKey = ask.foldKey;
    p.folded = true;
    p.showFolded = std::move(ask.showFolded);
    Part part{QPointer<QObject>(ask.owner), ask.owner != nullptr, 1, {}};
    if (ask.done) part.done.push_back(std::move(ask.done));
    p.parts.push_back(std::move(part));
    m_waiting.push_back(std::move(p));
    schedule();
    return true;
}

bool PromptQueue::post(Ask ask)
{
    if (m_closed) return false;
    const bool folds = ask.kind == Kind::Notice && !ask.foldKey.isEmpty() && !ask.source.isEmpty() && ask.showFolded;
    if (folds && fold(ask)) return true;
    if (!admits(ask)) return false;
    Prompt p;
    p.kind = ask.kind;
    p.source = std::move(ask.source);
    p.foldKey = std::move(ask.foldKey);
    p.owner = ask.owner;
    p.owned = ask.owner != nullptr;
    p.show = std::move(ask.show);
    p.done = std::move(ask.done);
    m_waiting.push_back(std::move(p));
    schedule();
    return true;
}

bool PromptQueue::post(QObject* owner, Show show, Done done)
{
    Ask ask;
    ask.owner = owner;
    ask.show = std::move(show);
    ask.done = std::move(done);
    return post(std::move(ask));
}

void PromptQueue::drop(QObject* owner)
{
    if (!owner) return;
    for (Prompt& p : m_waiting) {
        if (p.folded) std::erase_if(p.parts, [owner](const Part& q) { return q.owned && q.owner == owner; });
    }
    std::erase_if(m_waiting,
                  [owner](const Prompt& p) { return p.folded ? p.parts.empty() : (p.owned && p.owner == owner); });
}

void PromptQueue::hold() { m_held = true; }

void PromptQueue::release()
{
    m_held = false;
    if (!m_waiting.empty()) schedule();
}

void PromptQueue::close()
{
    m_closed = true;
    m_waiting.clear();
}

void PromptQueue::schedule()
{
    if (m_scheduled || m_showing || m_held) return;
    m_scheduled = true;
    // From the event loop: the handler that posted returns first.
    QTimer::singleShot(0, this, &PromptQueue::runNext);
}

void PromptQueue::runNext()
{
    m_scheduled = false;
    if (m_showing || m_held) return;
    // Owners that went away while their prompt waited take it with them.
    while (!m_waiting.empty() && !m_waiting.front().alive()) m_waiting.pop_front();
    if (m_waiting.empty()) {
        Q_EMIT idle();
        return;
    }
    Prompt prompt = std::move(m_waiting.front());
    m_waiting.pop_front();
    QPointer<PromptQueue> self(this);
    m_showing = true;
    int answer = 0;
    if (prompt.folded) {
        int count = 0;
        for (const Part& q : prompt.parts) count += q.alive() ? q.count : 0;
        answer = prompt.showFolded ? prompt.showFolded(count) : 0;
    } else {
        answer = prompt.show ? prompt.show() : 0;
    }
    if (!self) return;
    m_showing = false;
    if (prompt.folded) {
        for (Part& q : prompt.parts) {
            for (Done& done : q.done) {
                if (!q.alive()) break;
                done(answer);
                if (!self) return;
            }
        }
    } else if (prompt.done && (!prompt.owned || prompt.owner)) {
        prompt.done(answer);
    }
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
        MutexLock g(m_handedLock);
        m_handed.push_back(std::move(job));
    }
    QMetaObject::invokeMethod(this, "runHandedJobs", Qt::QueuedConnection);
}

void PromptQueue::runHandedJobs()
{
    for (;;) {
        std::function<void()> job;
        {
            MutexLock g(m_handedLock);
            if (m_handed.empty()) return;
            job = std::move(m_handed.front());
            m_handed.pop_front();
        }
        job();
    }
}
