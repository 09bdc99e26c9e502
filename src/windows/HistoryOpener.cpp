#include "windows/HistoryOpener.h"

#include "base/files/Folders.h"
#include "base/settings/CachedFlags.h"
#include "base/settings/UserIdentity.h"
#include "chat/ChatLog.h"
#include "contacts/Chatter.h"
#include "contacts/KibbitDoc.h"
#include "history/HistoryTexts.h"
#include "history/widgets/HistoryWindow.h"
#include "windows/ChatPanes.h"
#include "windows/WindowServices.h"

#include <QWidget>

HistoryOpener::HistoryOpener(const WindowServices& services, QWidget* mainWindow)
    : QObject(mainWindow)
    , m_services(services)
    , m_mainWindow(mainWindow)
{
}

HistoryOpener::~HistoryOpener() { delete m_window.data(); }

CHistoryWindow* HistoryOpener::window() const { return m_window.data(); }

void HistoryOpener::show(const QString& personId)
{
    if (!m_window) m_window = new CHistoryWindow(AppFolders::logsFolder(), *this, m_services.branding.productTitle());
    CHistoryWindow* w = m_window;
    if (w->isMinimized()) w->showNormal();
    w->show();
    w->raise();
    w->activateWindow();
    if (!personId.isEmpty()) w->showPerson(SafeLogName(personId), personId);
}

std::vector<HistoryPerson> HistoryOpener::people() const
{
    std::vector<HistoryPerson> out;
    const CKibbitDoc& document = m_services.document;
    out.reserve(size_t(document.count()));
    for (int i = 0; i < document.count(); ++i) {
        const CChatter* c = document.at(i);
        if (!c || c->GetId().isEmpty()) continue;
        const QString& id = c->GetId();
        const QString label = c->GetName().isEmpty() ? id : HistoryText::PersonLabel.arg(c->GetName().text(), id);
        out.push_back(HistoryPerson{SafeLogName(id), label, c->GetColor()});
    }
    return out;
}

LogColours HistoryOpener::ownColours() const
{
    LogColours colours;
    colours.ownNickName = m_services.identity.nickName();
    colours.own = m_services.flags.chatColor.load();
    return colours;
}

QFont HistoryOpener::chatFont() const
{
    return ChatPaneFormatFrom(&m_services.settings, ChatPaneSettings::FontSizeOnRefresh, m_mainWindow->logicalDpiX())
        .font;
}

qreal HistoryOpener::tabStop() const
{
    return ChatPaneFormatFrom(&m_services.settings, ChatPaneSettings::FontSizeOnRefresh, m_mainWindow->logicalDpiX())
        .tabStop;
}

bool HistoryOpener::loggingOn() const { return m_services.flags.loggingOn.load() != 0; }
