#pragma once

#include "base/threads/ThreadSafety.h"

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>

// Everything a peer or a worker thread asks of the user (a notice, a chat
// request, a file offer, a mailed request's notice) waits here and is shown
// one at a time, in the order it came, from the event loop: never inside the
// handler that asked, and never inside another prompt's modal loop. The
// nesting of modal loops that outside input can cause is therefore one deep.
//
// Each prompt has an owner (the connection or task that asked; null for
// none). A prompt whose owner is gone before its turn is dropped; one whose
// owner goes while it is shown still ends normally, but its continuation
// does not run. The queue holds at most capacity waiting prompts: a post past
// that is refused, and the caller closes the connection that asked.
//
// UI thread only; worker threads post through NoticeService.
class PromptQueue : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultCapacity = 20;

    // Runs the prompt (a modal box or dialog) and returns its answer.
    using Show = std::function<int()>;
    // Runs after the prompt with its answer, while the owner still lives.
    using Done = std::function<void(int)>;

    explicit PromptQueue(int capacity = DefaultCapacity, QObject* parent = nullptr);
    ~PromptQueue() override;

    // Queues a prompt. False (and nothing queued) when capacity prompts wait
    // already or the queue is closed.
    bool post(QObject* owner, Show show, Done done = {});
    // Drops every waiting prompt of owner.
    void drop(QObject* owner);
    // Owner goes, but what it asked still shows in its turn: its waiting
    // prompts belong to nobody from now on and run no continuation.
    void disown(QObject* owner);
    // Shutdown: waiting prompts are dropped and later posts refused.
    void close();

    // From any thread: runs job on the queue's thread, from its event loop.
    // The job waits in a locked list and only a call by name is posted, so
    // the hand-off goes through a lock that ThreadSanitizer sees (Qt's own
    // event queue lock is invisible to it).
    void runOnOwnThread(std::function<void()> job);

    int waiting() const { return static_cast<int>(m_waiting.size()); }
    int capacity() const { return m_capacity; }
    // A prompt is being shown now.
    bool busy() const { return m_showing; }

Q_SIGNALS:
    // The last waiting prompt has been shown and answered.
    void idle();

private:
    struct Prompt {
        QPointer<QObject> owner;
        bool owned = false;
        Show show;
        Done done;
    };
    void schedule();
    void runNext();
    Q_INVOKABLE void runHandedJobs();

    const int m_capacity;
    std::deque<Prompt> m_waiting;
    bool m_showing = false;
    bool m_scheduled = false;
    bool m_closed = false;
    RecursiveMutex m_handedLock;
    std::deque<std::function<void()>> m_handed GUARDED_BY(m_handedLock);
};
