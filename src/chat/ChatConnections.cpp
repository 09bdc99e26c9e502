#include "chat/ChatConnections.h"

#include "chat/ChatListenSocket.h"
#include "chat/ChatSocket.h"
#include "chat/ChatViewApi.h"
#include "chat/PeerInfo.h"

#include <algorithm>

namespace {

// Each is taken out under the list's lock and ended outside it: a
// connection's destructor unregisters from the other lists, whose locks must
// never be taken while this one is held.
void closeAndDelete(LockedObjectList<CChatSocket>& list)
{
    while (CChatSocket* c = list.removeAt(0)) {
        c->Close();
        delete c;
    }
}

template <typename T, typename IdOf>
T* findById(const LockedObjectList<T>& list, const ByteText& id, IdOf idOf)
{
    const ListLock held(list);
    for (T* item : list.items()) {
        const ByteText* itemId = idOf(item);
        if (itemId && itemId->equalsIgnoringCase(id)) return item;
    }
    return nullptr;
}

const ByteText* peerIdOf(CChatSocket* s) { return s->GetPeer() ? &s->GetPeer()->GetId() : nullptr; }

}  // namespace

ChatConnections::ChatConnections() = default;

ChatConnections::~ChatConnections() { m_requests.deleteAll(); }

CChatSocket* ChatConnections::FindGroupConnection(const ByteText& id) const { return findById(m_group, id, peerIdOf); }

CChatSocket* ChatConnections::FindPrivateConnection(const ByteText& id) const
{
    return findById(m_private, id, peerIdOf);
}

CChatRequest* ChatConnections::FindQueuedRequest(const ByteText& id) const
{
    return findById(m_requests, id, [](CChatRequest* r) { return &r->GetId(); });
}

void ChatConnections::RegisterLiveConnection(CChatSocket* connection) { m_live.push_back(connection); }

void ChatConnections::UnregisterLiveConnection(CChatSocket* connection) { std::erase(m_live, connection); }

void ChatConnections::ForEachLiveConnection(const std::function<void(CChatSocket*)>& visit) const
{
    const std::vector<CChatSocket*> copy = m_live;
    for (CChatSocket* c : copy) visit(c);
}

void ChatConnections::CloseGroupConnections() { closeAndDelete(m_group); }

void ChatConnections::CloseChatConnectionsForExit()
{
    {
        const ListLock held(m_private);
        while (CChatSocket* c = m_private.at(0)) {
            ChatViewApi* view = c->GetView();
            const bool closed = view && view->CloseFrame();
            // A window that did not take its connection along: end it here.
            if (!closed || m_private.at(0) == c) {
                m_private.remove(c);
                c->Close();
                delete c;
            }
        }
    }
    closeAndDelete(m_group);
    closeAndDelete(m_pending);
    // Outgoing ones still connecting, and ended ones not yet deleted.
    std::vector<CChatSocket*> rest;
    for (CChatSocket* c : m_live) {
        if (!qobject_cast<CChatListenSocket*>(c)) rest.push_back(c);
    }
    for (CChatSocket* c : rest) delete c;
}
