#include "chat/ChatConnections.h"

#include "app/ChatViewApi.h"
#include "app/KibbitApp.h"
#include "chat/ChatListenSocket.h"
#include "chat/ChatSocket.h"

#include <algorithm>
#include <vector>

namespace {

std::vector<CChatSocket*>& live()
{
    static std::vector<CChatSocket*> connections;
    return connections;
}

void closeAndDelete(LockedObjectList<CChatSocket>& list)
{
    auto g = list.guard();
    while (CChatSocket* c = list.removeAt(0)) {
        c->Close();
        delete c;
    }
}

}  // namespace

void RegisterLiveConnection(CChatSocket* connection) { live().push_back(connection); }

void UnregisterLiveConnection(CChatSocket* connection) { std::erase(live(), connection); }

void ForEachLiveConnection(const std::function<void(CChatSocket*)>& visit)
{
    const std::vector<CChatSocket*> copy = live();
    for (CChatSocket* c : copy) visit(c);
}

void CloseGroupConnections(CKibbitApp& app) { closeAndDelete(app.GroupList()); }

void CloseChatConnectionsForExit(CKibbitApp& app)
{
    {
        LockedObjectList<CChatSocket>& privates = app.PrivateList();
        auto g = privates.guard();
        while (CChatSocket* c = privates.at(0)) {
            IChatView* view = c->GetView();
            const bool closed = view && view->CloseFrame();
            // A window that did not take its connection along: end it here.
            if (!closed || privates.at(0) == c) {
                privates.remove(c);
                c->Close();
                delete c;
            }
        }
    }
    closeAndDelete(app.GroupList());
    closeAndDelete(app.PendingList());
    // Outgoing ones still connecting, and ended ones not yet deleted.
    std::vector<CChatSocket*> rest;
    for (CChatSocket* c : live()) {
        if (!qobject_cast<CChatListenSocket*>(c)) rest.push_back(c);
    }
    for (CChatSocket* c : rest) delete c;
}
