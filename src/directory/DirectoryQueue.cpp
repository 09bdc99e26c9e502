// The application object's operations on its directory queue.
#include "app/KibbitApp.h"
#include "app/Services.h"
#include "directory/DirectoryRequest.h"

void CKibbitApp::RemoveDirectoryRequests(char opcode)
{
    auto g = m_directoryQueue.guard();
    for (int i = 0; i < m_directoryQueue.count();) {
        CDirectoryRequest* r = m_directoryQueue.at(i);
        if (opcode == 0 || r->GetOpcode() == opcode) {
            m_directoryQueue.removeAt(i);
            delete r;
        } else {
            ++i;
        }
    }
}

CDirectoryRequest* CKibbitApp::FindDirectoryRequest(char opcode)
{
    auto g = m_directoryQueue.guard();
    for (CDirectoryRequest* r : m_directoryQueue.snapshot()) {
        if (opcode == 0 || r->GetOpcode() == opcode) return r;
    }
    return nullptr;
}

void CKibbitApp::MakeDirectoryRequestsDue(char opcode)
{
    auto g = m_directoryQueue.guard();
    const std::time_t now = clock().now();
    for (CDirectoryRequest* r : m_directoryQueue.snapshot()) {
        if (opcode == 0 || r->GetOpcode() == opcode) r->MakeDue(now);
    }
}

CDirectoryRequest* CKibbitApp::AddDirectoryRequest(const QByteArray& payload, char opcode, int interval, int retries)
{
    auto* r = new CDirectoryRequest(payload, opcode, interval, retries, clock().now(), appCode.load());
    m_directoryQueue.append(r);
    return r;
}
