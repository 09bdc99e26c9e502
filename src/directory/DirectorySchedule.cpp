#include "directory/DirectorySchedule.h"

#include "base/platform/Services.h"
#include "directory/DirectoryRequest.h"

void VisitDirectoryQueue(LockedObjectList<CDirectoryRequest>& queue, const Clock& clock,
                         const std::function<void(const CDirectoryRequest&)>& send, const std::atomic<int>& stop,
                         const std::function<void(const CDirectoryRequest&)>& unanswered)
{
    const ListLock held(queue);
    for (int i = 0; i < queue.count() && stop.load() != 1;) {
        CDirectoryRequest* r = queue.at(i);
        const std::time_t now = clock.now();
        if (r->GetStatus() == CDirectoryRequest::Dormant) {
            ++i;
        } else if (r->GetRetriesLeft() > 0) {
            if (now - r->GetLastSent() >= r->GetInterval()) {
                send(*r);
                r->CountSend();
            }
            ++i;
        } else if (r->GetStatus() == CDirectoryRequest::Retiring) {
            queue.removeAt(i);
            delete r;
        } else {
            if (unanswered) unanswered(*r);
            r->Acknowledge(now);
            ++i;
        }
    }
}
