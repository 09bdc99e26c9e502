/*
 * Builds the peer and request records and cuts a request's tie to its open dialog when the request
 * goes. The constructors for typed texts turn each one into a ByteText and then share the path of
 * the received ones.
 */
#include "chat/PeerInfo.h"

CPeerInfo::CPeerInfo(ByteText id, ByteText nickName, ByteText address, ByteText port)
    : m_id(std::move(id))
    , m_nickName(std::move(nickName))
    , m_address(std::move(address))
    , m_port(std::move(port))
{
}

CPeerInfo::CPeerInfo(const QString& id, const QString& nickName, const QString& address, const QString& port)
    : CPeerInfo(ByteText(id), ByteText(nickName), ByteText(address), ByteText(port))
{
}

CChatRequest::CChatRequest(ByteText id, ByteText nickName, ByteText address, ByteText port, int outgoing)
    : CPeerInfo(std::move(id), std::move(nickName), std::move(address), std::move(port))
    , m_outgoing(outgoing)
{
}

CChatRequest::CChatRequest(const QString& id, const QString& nickName, const QString& address, const QString& port,
                           int outgoing)
    : CPeerInfo(id, nickName, address, port)
    , m_outgoing(outgoing)
{
}

CChatRequest::~CChatRequest()
{
    if (RequestDialogLink* dialog = m_dialog) {
        // The link is cleared before the call, so the dying request no longer points at the dialog
        // while the dialog ends its loop.
        m_dialog = nullptr;
        dialog->requestDestroyed();
    }
}
