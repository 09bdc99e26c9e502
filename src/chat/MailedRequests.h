#pragma once

#include "base/threads/ThreadSafety.h"

#include <QString>

#include <ctime>
#include <deque>

class Clock;

// The chat requests this program mailed, by the ID they went to, so that
// the answer (a connection from the requested person that sends INFO without
// having been asked anything on it) can be told from a stranger's INFO. An
// entry is taken by the first answer, and forgotten after a day or when the
// oldest must make room. The mail senders (worker threads) add, the chat
// engine (UI thread) takes: every access holds the lock.
class MailedRequests
{
public:
    static constexpr int MaxEntries = 64;
    static constexpr std::time_t LifetimeSeconds = 24 * 60 * 60;

    explicit MailedRequests(const Clock& clock);
    MailedRequests(const MailedRequests&) = delete;
    MailedRequests& operator=(const MailedRequests&) = delete;

    // A request is about to be mailed to id (again: its time starts anew).
    void remember(const QString& id);
    // The mail was not accepted after all.
    void forget(const QString& id);
    // True once for an answer from id to a request mailed within the lifetime.
    bool take(const QString& id);
    int count() const;

private:
    struct Entry {
        QString id;
        std::time_t sent;
    };
    void expire(std::time_t now) REQUIRES(m_lock);
    void drop(const QString& id) REQUIRES(m_lock);

    const Clock& m_clock;
    mutable Mutex m_lock;
    std::deque<Entry> m_entries GUARDED_BY(m_lock);
};
