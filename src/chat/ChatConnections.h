#pragma once

#include "base/text/ByteText.h"
#include "base/threads/LockedObjectList.h"

#include <QString>

#include <functional>
#include <vector>

class CChatRequest;
class CChatSocket;

// Every chat connection of the program, by state, and the mailed requests
// waiting to be presented:
//   PendingList  during the handshake
//   GroupList    lines show in the group chat view
//   PrivateList  with a private window of its own
//   RequestQueue mailed requests, presented one at a time by the main window
// An outgoing connection is in no list while it connects. Each list has its
// own lock. Besides the lists, every connection that exists is known (UI
// thread only), so views and shutdown can reach those in no list.
class ChatConnections
{
public:
    ChatConnections();
    ~ChatConnections();
    ChatConnections(const ChatConnections&) = delete;
    ChatConnections& operator=(const ChatConnections&) = delete;

    LockedObjectList<CChatSocket>& PendingList() { return m_pending; }
    LockedObjectList<CChatSocket>& GroupList() { return m_group; }
    LockedObjectList<CChatSocket>& PrivateList() { return m_private; }
    LockedObjectList<CChatRequest>& RequestQueue() { return m_requests; }
    const LockedObjectList<CChatSocket>& PendingList() const { return m_pending; }
    const LockedObjectList<CChatSocket>& GroupList() const { return m_group; }
    const LockedObjectList<CChatSocket>& PrivateList() const { return m_private; }
    const LockedObjectList<CChatRequest>& RequestQueue() const { return m_requests; }

    // The first connection (or queued mailed request) whose peer ID equals id
    // without regard to case (ByteText::equalsIgnoringCase), under the list's
    // lock; null when none. A QString is a text typed here (UTF-8).
    CChatSocket* FindGroupConnection(const ByteText& id) const;
    CChatSocket* FindPrivateConnection(const ByteText& id) const;
    CChatRequest* FindQueuedRequest(const ByteText& id) const;
    CChatSocket* FindGroupConnection(const QString& id) const { return FindGroupConnection(ByteText(id)); }
    CChatSocket* FindPrivateConnection(const QString& id) const { return FindPrivateConnection(ByteText(id)); }
    CChatRequest* FindQueuedRequest(const QString& id) const { return FindQueuedRequest(ByteText(id)); }

    void RegisterLiveConnection(CChatSocket* connection);
    void UnregisterLiveConnection(CChatSocket* connection);
    void ForEachLiveConnection(const std::function<void(CChatSocket*)>& visit) const;
    int liveCount() const { return static_cast<int>(m_live.size()); }

    // Shutdown: every private chat window is closed (which ends its
    // connection), then every connection of GroupList and PendingList is
    // closed and deleted, without QUIT; connections in no list go too. The
    // listener stays: it goes with the group chat view.
    void CloseChatConnectionsForExit();
    // The main window is going: every group member's connection is closed
    // and deleted (the group chat view goes with the window).
    void CloseGroupConnections();

private:
    LockedObjectList<CChatSocket> m_pending;
    LockedObjectList<CChatSocket> m_group;
    LockedObjectList<CChatSocket> m_private;
    LockedObjectList<CChatRequest> m_requests;
    std::vector<CChatSocket*> m_live;
};
