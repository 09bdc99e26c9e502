#include "contacts/Chatter.h"

#include "app/KibbitApp.h"

CChatSocket* CChatter::GetGroupConnection() const
{
    CKibbitApp* app = CKibbitApp::instance();
    if (!app) return nullptr;
    if (CChatSocket* s = app->FindGroupConnection(m_id)) return s;
    return app->FindGroupConnection(m_address);
}

CChatSocket* CChatter::GetPrivateConnection() const
{
    CKibbitApp* app = CKibbitApp::instance();
    if (!app) return nullptr;
    if (CChatSocket* s = app->FindPrivateConnection(m_id)) return s;
    return app->FindPrivateConnection(m_address);
}

CChatRequest* CChatter::GetQueuedRequest() const
{
    CKibbitApp* app = CKibbitApp::instance();
    if (!app) return nullptr;
    if (CChatRequest* r = app->FindQueuedRequest(m_id)) return r;
    return app->FindQueuedRequest(m_address);
}
