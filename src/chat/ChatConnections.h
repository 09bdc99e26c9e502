#pragma once

#include <functional>

class CKibbitApp;
class CChatSocket;

// Every chat connection that exists, whichever list holds it (or none, while
// it connects or once it has ended and waits for deletion). UI thread only.
void RegisterLiveConnection(CChatSocket* connection);
void UnregisterLiveConnection(CChatSocket* connection);
void ForEachLiveConnection(const std::function<void(CChatSocket*)>& visit);

// Shutdown: every private chat window is closed (which ends its connection),
// then every connection of GroupList and PendingList is closed and deleted,
// without QUIT; connections in no list go too. The listener stays: it goes
// with the group chat view.
void CloseChatConnectionsForExit(CKibbitApp& app);
// The main window is going: every group member's connection is closed and
// deleted (the group chat view goes with the window).
void CloseGroupConnections(CKibbitApp& app);
