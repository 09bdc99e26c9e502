#include "directory/DirectoryQueue.h"

#include "base/platform/Services.h"
#include "directory/DirectoryRequest.h"

DirectoryQueue::DirectoryQueue(const Clock& clock, const std::atomic<char>& appCode)
    : m_clock(clock)
    , m_appCode(appCode)
{
}

DirectoryQueue::~DirectoryQueue() { RemoveDirectoryRequests(0); }

void DirectoryQueue::RemoveDirectoryRequests(char opcode)
{
    const ListLock held(m_list);
    for (int i = 0; i < m_list.count();) {
        CDirectoryRequest* r = m_list.at(i);
        if (opcode == 0 || r->GetOpcode() == opcode) {
            m_list.removeAt(i);
            delete r;
        } else {
            ++i;
        }
    }
}

CDirectoryRequest* DirectoryQueue::FindDirectoryRequest(char opcode) const
{
    const ListLock held(m_list);
    for (CDirectoryRequest* r : m_list.items()) {
        if (opcode == 0 || r->GetOpcode() == opcode) return r;
    }
    return nullptr;
}

void DirectoryQueue::MakeDirectoryRequestsDue(char opcode)
{
    const ListLock held(m_list);
    const std::time_t now = m_clock.now();
    for (CDirectoryRequest* r : m_list.items()) {
        if (opcode == 0 || r->GetOpcode() == opcode) r->MakeDue(now);
    }
}

CDirectoryRequest* DirectoryQueue::AddDirectoryRequest(const QByteArray& payload, char opcode, int interval,
                                                       int retries)
{
    auto* r = new CDirectoryRequest(payload, opcode, interval, retries, m_clock.now(), m_appCode.load());
    m_list.append(r);
    return r;
}
