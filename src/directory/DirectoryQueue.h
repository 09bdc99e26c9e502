#pragma once

#include "base/threads/LockedObjectList.h"

#include <QByteArray>

#include <atomic>

class CDirectoryRequest;
class Clock;

// The directory requests waiting to be sent (registrations, queries,
// unregistrations), in order, under the queue's own lock. The worker thread
// sends from it; the UI thread adds and acknowledges. Every operation takes
// the lock itself; a caller combining several holds a ListLock of list(). Opcode 0 means
// every request.
class DirectoryQueue
{
public:
    // appCode: the code this program registers under (its acknowledgements).
    DirectoryQueue(const Clock& clock, const std::atomic<char>& appCode);
    ~DirectoryQueue();
    DirectoryQueue(const DirectoryQueue&) = delete;
    DirectoryQueue& operator=(const DirectoryQueue&) = delete;

    void RemoveDirectoryRequests(char opcode);
    CDirectoryRequest* FindDirectoryRequest(char opcode) const;
    void MakeDirectoryRequestsDue(char opcode);
    // Appends a new request, due at once.
    CDirectoryRequest* AddDirectoryRequest(const QByteArray& payload, char opcode, int interval, int retries);

    LockedObjectList<CDirectoryRequest>& list() { return m_list; }
    const LockedObjectList<CDirectoryRequest>& list() const { return m_list; }
    int count() const { return m_list.count(); }
    CDirectoryRequest* at(int index) const { return m_list.at(index); }
    const Clock& clock() const { return m_clock; }

private:
    const Clock& m_clock;
    const std::atomic<char>& m_appCode;
    LockedObjectList<CDirectoryRequest> m_list;
};
