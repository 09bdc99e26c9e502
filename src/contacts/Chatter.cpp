/*
 * Finds a contact's open connections and queued request through the lookups it is handed. Each
 * method tries the ID first and the address only when that finds nothing, so a match by ID wins
 * over one by address.
 */
#include "contacts/Chatter.h"

#include "chat/ChatConnections.h"

CChatSocket* CChatter::GetGroupConnection(const ChatConnections& connections) const
{
    if (CChatSocket* s = connections.FindGroupConnection(m_id)) return s;
    return connections.FindGroupConnection(ByteText(m_address));
}

CChatSocket* CChatter::GetPrivateConnection(const ChatConnections& connections) const
{
    if (CChatSocket* s = connections.FindPrivateConnection(m_id)) return s;
    return connections.FindPrivateConnection(ByteText(m_address));
}

CChatRequest* CChatter::GetQueuedRequest(const ChatConnections& connections) const
{
    if (CChatRequest* r = connections.FindQueuedRequest(m_id)) return r;
    return connections.FindQueuedRequest(ByteText(m_address));
}
