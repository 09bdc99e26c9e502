#include "chat/PeerInfo.h"

CPeerInfo::CPeerInfo(QString id, QString nickName, QString address, QString port)
    : m_id(std::move(id))
    , m_nickName(std::move(nickName))
    , m_address(std::move(address))
    , m_port(std::move(port))
{
}

CChatRequest::CChatRequest(QString id, QString nickName, QString address, QString port, int outgoing)
    : CPeerInfo(std::move(id), std::move(nickName), std::move(address), std::move(port))
    , m_outgoing(outgoing)
{
}

CChatRequest::~CChatRequest()
{
    if (RequestDialogLink* dialog = m_dialog) {
        m_dialog = nullptr;
        dialog->requestDestroyed();
    }
}
