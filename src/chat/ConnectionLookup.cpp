// The application object's lookups of connections and queued requests by ID.
#include "app/KibbitApp.h"
#include "chat/ChatSocket.h"

namespace {

// Keeps the list's guard from before the snapshot until the walk has returned. The first item
// whose ID matches without regard to case wins; one with no ID to give (null from idOf) is passed
// over.
template <typename T, typename IdOf>
T* findById(LockedObjectList<T>& list, const QString& id, IdOf idOf)
{
    auto g = list.guard();
    for (T* item : list.snapshot()) {
        const QString* itemId = idOf(item);
        if (itemId && itemId->compare(id, Qt::CaseInsensitive) == 0) return item;
    }
    return nullptr;
}

// Points into the peer itself, so no text is copied; a connection without a peer yields null.
const QString* peerIdOf(CChatSocket* s) { return s->GetPeer() ? &s->GetPeer()->GetId() : nullptr; }

}  // namespace

CChatSocket* CKibbitApp::FindGroupConnection(const QString& id) { return findById(m_groupList, id, peerIdOf); }

CChatSocket* CKibbitApp::FindPrivateConnection(const QString& id) { return findById(m_privateList, id, peerIdOf); }

CChatRequest* CKibbitApp::FindQueuedRequest(const QString& id)
{
    return findById(m_requestQueue, id, [](CChatRequest* r) { return &r->GetId(); });
}
