#pragma once

#include "base/threads/ThreadSafety.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <vector>

// Everything a peer or a worker thread asks of the user (a notice, a chat
// request, a file offer, a mailed request's notice) waits here and is shown
// one at a time, in the order it came, from the event loop: never inside the
// handler that asked, and never inside another prompt's modal loop. The
// nesting of modal loops that outside input can cause is therefore one deep.
//
// Each prompt has an owner (the connection or task that asked; null for
// none). A prompt whose owner is gone before its turn is dropped; one whose
// owner goes while it is shown still ends normally, but its continuation
// does not run.
//
// The queue is shared by everyone, so no one sender may fill it:
// - it holds at most `places` waiting prompts; notices (what needs no answer)
//   take at most `noticePlaces` of them, so questions (a chat request, a file
//   offer, a changed key, a worker's box) always find a place that notices
//   cannot take;
// - a source (the address of the peer that caused the prompt) holds at most
//   `sourceQuestions` waiting questions, and `sourceNotices` waiting notices
//   of each kind (fold key; notices without one are one kind);
// - a notice with a fold key that finds one of its source with the same key
//   still waiting does not take a place of its own: it is counted in one
//   prompt that stands for all of them ("12 more unrecognised messages from
//   ..."), shown with how many of their owners are still there.
// A post past these bounds is refused, and the caller deals with the peer
// (it closes the connection, or answers that the user cannot be asked).
//
// While the queue is held (start-up) prompts are taken but none is shown.
//
// UI thread only; worker threads post through NoticeService.
class PromptQueue : public QObject
{
    Q_OBJECT
public:
    struct Limits {
        int places = 32;
        int noticePlaces = 20;
        int sourceNotices = 2;
        int sourceQuestions = 2;
    };

    enum class Kind { Notice, Question };

    // Runs the prompt (a modal box or dialog) and returns its answer.
    using Show = std::function<int()>;
    // Runs the prompt that stands for count folded notices.
    using ShowFolded = std::function<int(int count)>;
    // Runs after the prompt with its answer, while the owner still lives.
    using Done = std::function<void(int)>;

    struct Ask {
        Kind kind = Kind::Question;
        QObject* owner = nullptr;
        // The peer's address; empty for what the program or the user caused.
        QString source;
        // Notices only: what folds together; empty for a notice that never folds.
        QString foldKey;
        ShowFolded showFolded;
        Show show;
        Done done;
    };

    explicit PromptQueue(QObject* parent = nullptr);
    explicit PromptQueue(Limits limits, QObject* parent = nullptr);
    ~PromptQueue() override;

    // Queues (or folds) a prompt. False, and nothing queued, past the bounds
    // above or when the queue is closed.
    bool post(Ask ask);
    // A question without a source.
    bool post(QObject* owner, Show show, Done done = {});
    // Drops every waiting prompt of owner, and what it added to folded ones.
    void drop(QObject* owner);
    // Start-up: prompts wait until release(), which shows them in their order.
    void hold();
    void release();
    // Shutdown: waiting prompts are dropped and later posts refused.
    void close();

    // From any thread: runs job on the queue's thread, from its event loop.
    // The job waits in a locked list and only a call by name is posted, so
    // the hand-off goes through a lock that ThreadSanitizer sees (Qt's own
    // event queue lock is invisible to it).
    void runOnOwnThread(std::function<void()> job);

    // Waiting prompts (a folded one counts once).
    int waiting() const { return static_cast<int>(m_waiting.size()); }
    int waitingFrom(const QString& source, Kind kind) const;
    const Limits& limits() const { return m_limits; }
    // A prompt is being shown now.
    bool busy() const { return m_showing; }

Q_SIGNALS:
    // The last waiting prompt has been shown and answered.
    void idle();

private:
    // One post folded into a prompt: owner, how many posts, their continuations.
    struct Part {
        QPointer<QObject> owner;
        bool owned = false;
        int count = 1;
        std::vector<Done> done;
        bool alive() const { return !owned || owner; }
    };
    struct Prompt {
        Kind kind = Kind::Question;
        QString source;
        QString foldKey;
        bool folded = false;
        QPointer<QObject> owner;
        bool owned = false;
        Show show;
        ShowFolded showFolded;
        Done done;
        std::vector<Part> parts;  // folded only
        bool alive() const;
    };
    bool admits(const Ask& ask) const;
    bool fold(Ask& ask);
    void schedule();
    void runNext();
    Q_INVOKABLE void runHandedJobs();

    const Limits m_limits;
    std::deque<Prompt> m_waiting;
    bool m_showing = false;
    bool m_scheduled = false;
    bool m_closed = false;
    bool m_held = false;
    Mutex m_handedLock;
    std::deque<std::function<void()>> m_handed GUARDED_BY(m_handedLock);
};
