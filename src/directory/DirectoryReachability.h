#pragma once

#include "base/threads/ThreadSafety.h"

#include <QString>

#include <cstdint>
#include <ctime>

// Whether the directory server answers, as the user is told of it: silent
// once a burst of requests (a registration or a query) went out without any
// datagram of the server coming back while it lasted; answering again at the
// next datagram from it. The worker reports the ends of unanswered bursts and
// the server it sends to, the reply socket every datagram the server sent;
// the window asks for the state now and then and tells the user of each
// change. Safe from any thread.
class DirectoryReachability
{
public:
    enum class State { Unknown, Answering, Silent };

    struct Report {
        State state = State::Unknown;
        // "host:port" of the server the state is about; empty while unknown.
        QString server;
        // Counts the changes the user is told of (to silent, and from silent
        // back to answering); a window compares it with the last it saw.
        std::uint64_t change = 0;
        bool answersAgain = false;  // answering after having been silent
    };

    // The worker sends to this server now ("host:port"); another one than
    // before makes the state unknown again. An empty text: none is used
    // (directory services off).
    void serving(const QString& server);
    // A burst that began at burstStart (clock seconds) was used up without
    // its answer.
    void burstUnanswered(std::time_t burstStart);
    // A datagram of the server was taken, at now.
    void replied(std::time_t now);

    Report report() const;

private:
    mutable Mutex m_mutex;
    Report m_report GUARDED_BY(m_mutex);
    QString m_server GUARDED_BY(m_mutex);
    // When the last datagram of the server came; -1: none yet.
    std::time_t m_lastReply GUARDED_BY(m_mutex) = -1;
};
