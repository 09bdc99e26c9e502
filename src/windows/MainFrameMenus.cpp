// The main window's commands: menus, toolbar, keys, and their enabled states.
#include "notifications/NotificationKeys.h"
#include "windows/MainFrame.h"

#include "alerts/AlertService.h"
#include "base/platform/Services.h"
#include "base/settings/CachedFlags.h"
#include "base/settings/SettingsStore.h"
#include "base/text/Strings.h"
#include "base/ui/MessageBox.h"
#include "base/widgets/CommandTexts.h"
#include "base/widgets/Commands.h"
#include "base/widgets/ContactCommands.h"
#include "base/widgets/Modal.h"
#include "chat/ChatEngine.h"
#include "contacts/Chatter.h"
#include "contacts/ContactsUi.h"
#include "contacts/KibbitDoc.h"
#include "contacts/widgets/UserList.h"
#include "contacts/widgets/UserListView.h"
#include "mailrequests/BackgroundTasks.h"
#include "mailrequests/CheckMailTask.h"
#include "mailrequests/MailTexts.h"
#include "prefs/widgets/PreferencesSheet.h"
#include "windows/AboutDialog.h"
#include "windows/HistoryOpener.h"
#include "windows/KibbitView.h"
#include "windows/SecurityKeyBoxes.h"
#include "windows/ToolIcons.h"
#include "windows/TrayIcon.h"
#include "windows/WindowServices.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>

namespace {

// In Qt 6 a modifier joined to a key is a QKeyCombination, while a bare key is a Qt::Key. The two
// overloads let the key lists below hold both kinds.
QKeySequence key(QKeyCombination k) { return QKeySequence(k); }
QKeySequence key(Qt::Key k) { return QKeySequence(k); }

// The contacts an alert may go to: every contact of the open list in list
// order, or the selected ones in the list's order.
QList<AlertRecipient> alertRecipients(const CMainFrame& frame, bool toAll)
{
    // Built afresh on each call, so it shows the list or the selection as it is at that moment. An
    // empty list or no selection gives an empty result.
    QList<AlertRecipient> out;
    auto add = [&out](const CChatter* c) { out.append(AlertRecipient{c->GetId(), c->GetAddress()}); };
    if (toAll) {
        const CKibbitDoc& document = frame.services().document;
        for (int i = 0; i < document.count(); ++i) {
            // Positions that hold no contact are passed over.
            if (const CChatter* c = document.at(i)) add(c);
        }
        return out;
    }
    // A missing main view, or a contact list widget of another class, ends in a null list and so
    // in no recipients.
    auto* view = frame.mainView() ? qobject_cast<CUserListView*>(frame.mainView()->contactList()) : nullptr;
    if (const CUserList* list = view ? view->userList() : nullptr) {
        // position carries the search from one call to the next and starts before row 0; a null
        // contact ends the loop.
        int position = -1;
        while (const CChatter* c = list->NextSelected(position)) add(c);
    }
    return out;
}

}  // namespace

// Creates an action and registers it under its id. Menus, toolbar, connections and
// updateCommandStates all fetch it through action(id), which gives null for an id not registered
// yet, so this has to come first. What the action does is connected separately in createActions.
QAction* CMainFrame::addCommand(int id, const QString& text, const QList<QKeySequence>& keys, const QString& statusTip)
{
    auto* a = new QAction(text, this);
    a->setData(id);
    a->setIcon(CommandIcon(id, style()));
    // The icon is meant for the toolbar; menus show the text alone.
    a->setIconVisibleInMenu(false);
    if (!keys.isEmpty()) {
        a->setShortcuts(keys);
        // Keys work anywhere in the main window, not only over the focused pane.
        a->setShortcutContext(Qt::WindowShortcut);
    }
    if (!statusTip.isEmpty()) {
        a->setStatusTip(statusTip);
        // The tooltip is the label without its menu key mark and dots: "&Open List..." becomes
        // "Open List".
        a->setToolTip(QString(text).remove(QLatin1Char('&')).remove(QStringLiteral("...")));
    }
    // A shortcut works only while its action belongs to a widget. Adding each action to the window
    // keeps the keys alive for commands in no menu or toolbar, such as NextPane and PreviousPane.
    addAction(a);
    m_actions.insert(id, a);
    return a;
}

void CMainFrame::createActions()
{
    const QString title = m_services.branding.productTitle();

    // File
    addCommand(Cmd::NewList, tr("&New List"), {key(Qt::CTRL | Qt::Key_N)}, tr("Start a new, empty contact list"));
    addCommand(Cmd::OpenList, tr("&Open List..."), {key(Qt::CTRL | Qt::Key_O)}, tr("Open a contact list"));
    addCommand(Cmd::SaveList, tr("&Save List"), {key(Qt::CTRL | Qt::Key_S)}, tr("Save the contact list"));
    addCommand(Cmd::SaveListAs, tr("Save List &As..."), {}, tr("Save the contact list under a new name"));
    addCommand(Cmd::Exit, tr("E&xit"), {}, tr("Quit Parlino"));
    // Edit: carried out by the pane that has the focus.
    addCommand(Cmd::Undo, CommandText::Label(Cmd::Undo), {key(Qt::CTRL | Qt::Key_Z), key(Qt::ALT | Qt::Key_Backspace)},
               tr("Undo the last edit"));
    addCommand(Cmd::Cut, CommandText::Label(Cmd::Cut), {key(Qt::CTRL | Qt::Key_X), key(Qt::SHIFT | Qt::Key_Delete)},
               tr("Cut the selection to the clipboard"));
    addCommand(Cmd::Copy, CommandText::Label(Cmd::Copy), {key(Qt::CTRL | Qt::Key_C), key(Qt::CTRL | Qt::Key_Insert)},
               tr("Copy the selection to the clipboard"));
    addCommand(Cmd::Paste, CommandText::Label(Cmd::Paste), {key(Qt::CTRL | Qt::Key_V), key(Qt::SHIFT | Qt::Key_Insert)},
               tr("Insert the clipboard"));
    // View
    addCommand(Cmd::ToggleToolbar, tr("%1 &Toolbar").arg(title), {}, tr("Show or hide the toolbar"))
        ->setCheckable(true);
    addCommand(Cmd::ToggleStatusBar, tr("&Status Bar"), {}, tr("Show or hide the status bar"))->setCheckable(true);
    addCommand(Cmd::IconView, tr("&Icon View"), {}, tr("Show the contacts as large icons"));
    addCommand(Cmd::DetailsView, tr("&Details View"), {}, tr("Show the contacts with their names and IDs"));
    addCommand(Cmd::SmallIconView, tr("S&mall Icon View"), {}, tr("Show the contacts as small icons"));
    addCommand(Cmd::ListViewMode, tr("&List View"), {}, tr("Show the contacts as a list"));
    addCommand(Cmd::DesktopNotifications, tr("Desktop &Notifications"), {},
               tr("Tell the desktop when a chat line, a request, an alert or a file arrives"))
        ->setCheckable(true);
    addCommand(Cmd::History, CommandText::Label(Cmd::History), {key(Qt::CTRL | Qt::Key_H)},
               tr("Read and search the logged conversations"));
    // Chat
    addCommand(Cmd::AddPerson, tr("&Add Person..."), {key(Qt::Key_Insert)}, tr("Add a person to the contact list"));
    addCommand(Cmd::ChatWith, tr("Chat &With..."), {}, tr("Chat with a person by Parlino ID"));
    addCommand(Cmd::Chat, CommandText::Label(Cmd::Chat), {key(Qt::CTRL | Qt::Key_T)},
               tr("Chat with the selected people"));
    addCommand(Cmd::StopChatting, CommandText::Label(Cmd::StopChatting), {key(Qt::CTRL | Qt::Key_K)},
               tr("Stop chatting with the selected people"));
    addCommand(Cmd::DeletePerson, tr("&Delete Person..."), {key(Qt::Key_Delete)},
               tr("Delete the selected people from the list"));
    addCommand(Cmd::EditPerson, tr("&Edit Person"), {}, tr("Change the selected person's name, ID or colour"));
    addCommand(Cmd::MoveToPrivateChat, tr("&Move To Private Chat"), {},
               tr("Move the selected people from the group chat into private windows"));
    addCommand(Cmd::SoundDefault, CommandText::Label(Cmd::SoundDefault), {}, tr("Send the default sound"));
    addCommand(Cmd::SoundNote, CommandText::Label(Cmd::SoundNote), {}, tr("Send the \"Note!\" sound"));
    addCommand(Cmd::SoundHey, CommandText::Label(Cmd::SoundHey), {}, tr("Send the \"Hey!\" sound"));
    addCommand(Cmd::SoundStop, CommandText::Label(Cmd::SoundStop), {}, tr("Send the \"Stop!\" sound"));
    addCommand(Cmd::SoundWhat, CommandText::Label(Cmd::SoundWhat), {}, tr("Send the \"What?\" sound"));
    addCommand(Cmd::SetChatColor, CommandText::Label(Cmd::SetChatColor), {key(Qt::CTRL | Qt::Key_E)},
               tr("Choose the colour of the selected people's lines"));
    addCommand(Cmd::SendFile, CommandText::Label(Cmd::SendFile), {key(Qt::CTRL | Qt::Key_F)},
               tr("Send a file to the selected people"));
    addCommand(Cmd::SendAlert, tr("Send A&lert..."), {key(Qt::CTRL | Qt::Key_B)},
               tr("Send an alert to people who are online"));
    addCommand(Cmd::DoNotDisturb, tr("Do &Not Disturb"), {key(Qt::Key_F1)},
               tr("Refuse chat requests and show notices in the chat window"))
        ->setCheckable(true);
    addCommand(Cmd::Sounds, tr("Soun&ds"), {key(Qt::Key_F2)}, tr("Play sounds"))->setCheckable(true);
    addCommand(Cmd::AutoCheckRequests, tr("Check for chat requests &automatically"), {},
               tr("Check the mailbox for mailed chat requests regularly"))
        ->setCheckable(true);
    // Shift+Ctrl+R is the same command with Shift held: it offers the exhaustive check.
    addCommand(Cmd::CheckRequestNow, tr("Check for a chat &request now"),
               {key(Qt::CTRL | Qt::Key_R), key(Qt::CTRL | Qt::SHIFT | Qt::Key_R)},
               tr("Check the mailbox for mailed chat requests now"));
    addCommand(Cmd::Preferences, tr("P&references..."), {key(Qt::CTRL | Qt::Key_P)},
               tr("Change your identity, mail, chat and directory settings"));
    // Help
    addCommand(Cmd::OnlineHelp, tr("%1 Online Help...").arg(title), {}, tr("Open the online help in your web browser"));
    addCommand(Cmd::MySecurityKey, CommandText::Label(Cmd::MySecurityKey), {},
               tr("Show the fingerprint of your security key, to read to the people you chat with"));
    addCommand(Cmd::About, tr("&About %1...").arg(title), {}, tr("Show the program's version and credits"));
    // Pane keys
    addCommand(Cmd::NextPane, tr("Next Pane"), {key(Qt::Key_F6)});
    addCommand(Cmd::PreviousPane, tr("Previous Pane"), {key(Qt::SHIFT | Qt::Key_F6)});

    for (int i = 0; i < 4; ++i) {
        auto* a = new QAction(this);
        a->setData(Cmd::RecentFile1 + i);
        a->setVisible(false);
        m_actions.insert(Cmd::RecentFile1 + i, a);
        m_recentActions << a;
    }

    // Commands that belong to the contact list.
    auto onList = [this](int id, void (ContactCommands::*fn)()) {
        connect(action(id), &QAction::triggered, this, [this, fn] {
            if (m_contactCommands && m_contactCommands->HasSelection()) (m_contactCommands->*fn)();
        });
    };
    onList(Cmd::Chat, &ContactCommands::OnChat);
    onList(Cmd::StopChatting, &ContactCommands::OnStopChatting);
    onList(Cmd::DeletePerson, &ContactCommands::OnDeletePerson);
    onList(Cmd::EditPerson, &ContactCommands::OnEditPerson);
    onList(Cmd::MoveToPrivateChat, &ContactCommands::OnMoveToPrivateChat);
    onList(Cmd::SetChatColor, &ContactCommands::OnSetChatColor);
    onList(Cmd::SendFile, &ContactCommands::OnSendFile);
    for (int id = Cmd::SoundDefault; id <= Cmd::SoundWhat; ++id) {
        connect(action(id), &QAction::triggered, this, [this, id] {
            if (m_contactCommands && m_contactCommands->HasSelection()) m_contactCommands->OnSendSound(id);
        });
    }

    connect(action(Cmd::Undo), &QAction::triggered, this, [this] { forwardEditCommand("undo"); });
    connect(action(Cmd::Cut), &QAction::triggered, this, [this] { forwardEditCommand("cut"); });
    connect(action(Cmd::Copy), &QAction::triggered, this, [this] { forwardEditCommand("copy"); });
    connect(action(Cmd::Paste), &QAction::triggered, this, [this] { forwardEditCommand("paste"); });
    connect(action(Cmd::NextPane), &QAction::triggered, this, [this] { cyclePane(true); });
    connect(action(Cmd::PreviousPane), &QAction::triggered, this, [this] { cyclePane(false); });
    connect(action(Cmd::Exit), &QAction::triggered, this, [this] {
        m_quitting = true;
        // A list the user would not let go of keeps the program running.
        if (!close()) m_quitting = false;
    });

    // The list document's commands.
    auto onDocument = [this](int id, auto fn) {
        connect(action(id), &QAction::triggered, this, [this, fn] {
            fn(m_services.document);
            updateTitle();
        });
    };
    onDocument(Cmd::NewList, [](CKibbitDoc& d) { d.OnFileNew(); });
    onDocument(Cmd::OpenList, [](CKibbitDoc& d) { d.OnFileOpen(); });
    onDocument(Cmd::SaveList, [](CKibbitDoc& d) { d.OnFileSave(); });
    onDocument(Cmd::SaveListAs, [](CKibbitDoc& d) { d.OnFileSaveAs(); });
    onDocument(Cmd::AddPerson, [](CKibbitDoc& d) { d.AddPerson(); });
    onDocument(Cmd::ChatWith, [](CKibbitDoc& d) { d.ChatWith(); });
    for (int i = 0; i < 4; ++i) {
        onDocument(Cmd::RecentFile1 + i, [i](CKibbitDoc& d) { d.OpenRecentFile(i); });
    }
    // The list's presentation: Hint::ListMode with the mode.
    const std::pair<int, int> modes[] = {
        {Cmd::IconView, 0}, {Cmd::DetailsView, 1}, {Cmd::SmallIconView, 2}, {Cmd::ListViewMode, 3}};
    for (const auto& entry : modes) {
        const int mode = entry.second;
        onDocument(entry.first, [mode](CKibbitDoc& d) { d.UpdateAllViews(nullptr, DocumentUpdate::Mode(mode)); });
    }
    connect(action(Cmd::OnlineHelp), &QAction::triggered, this, &CMainFrame::showOnlineHelp);
    connect(action(Cmd::History), &QAction::triggered, this, [this] { m_history->show(); });
    connect(action(Cmd::MySecurityKey), &QAction::triggered, this, [this] { ShowMySecurityKey(m_services, this); });
    connect(action(Cmd::About), &QAction::triggered, this, [this] {
        RunModal(new CAboutDialog(&m_services.branding, this,
                                  m_services.reachability ? m_services.reachability() : QString()));
    });
    connect(action(Cmd::Preferences), &QAction::triggered, this,
            [this] { RunPreferences(this, m_services.preferences, m_services.prefsUi); });
    connect(action(Cmd::CheckRequestNow), &QAction::triggered, this, [this] {
        updateCommandStates();  // a key may come before the enabling rule was applied
        if (!action(Cmd::CheckRequestNow)->isEnabled()) return;
        // Shift held: the user may want every message looked at again. Asked
        // here, over the main window, even under Do Not Disturb.
        bool exhaustive = false;
        if (m_services.keyboard.shiftDown()) {
            exhaustive = m_services.contactsUi.messageBox(this, MailText::ExhaustiveQuestion, Text::Parlino,
                                                          Mb::YesNo | Mb::IconQuestion)
                         == IDYES;
        }
        const MailboxContext context{m_services.identity,
                                     m_services.flags,
                                     m_services.notices,
                                     m_services.localAddress,
                                     m_services.chat.connections(),
                                     QString(),
                                     60};
        m_services.tasks.StartTask(new CCheckMailTask(context, exhaustive));
        updateCommandStates();
    });

    connect(action(Cmd::SendAlert), &QAction::triggered, this, [this] {
        updateCommandStates();  // a key may come before the enabling rule was applied
        if (!action(Cmd::SendAlert)->isEnabled() || !m_services.alerts) return;
        const bool selected = m_contactCommands && m_contactCommands->HasSelection();
        m_services.alerts->SendAlertToMembers(this, selected,
                                              [this](bool toAll) { return alertRecipients(*this, toAll); });
    });

    connect(action(Cmd::DoNotDisturb), &QAction::triggered, this, [this] {
        m_services.flags.doNotDisturb = m_services.flags.doNotDisturb.load() ? 0 : 1;
        updateCommandStates();
    });
    connect(action(Cmd::Sounds), &QAction::triggered, this, [this] {
        m_services.flags.soundsOn = m_services.flags.soundsOn.load() ? 0 : 1;
        updateCommandStates();
    });
    connect(action(Cmd::AutoCheckRequests), &QAction::triggered, this, [this] {
        m_services.flags.mailboxAutoCheck = m_services.flags.mailboxAutoCheck.load() ? 0 : 1;
        updateCommandStates();
    });
    connect(action(Cmd::DesktopNotifications), &QAction::triggered, this, [this](bool on) {
        m_services.settings.writeInt(Keys::showNotifications, on ? 1 : 0);
        updateCommandStates();
    });
    connect(action(Cmd::ToggleToolbar), &QAction::triggered, this, [this](bool on) { m_toolBar->setVisible(on); });
    connect(action(Cmd::ToggleStatusBar), &QAction::triggered, this, [this](bool on) { statusBar()->setVisible(on); });
}

void CMainFrame::createMenus()
{
    m_fileMenu = menuBar()->addMenu(tr("&File"));
    for (int id : {Cmd::NewList, Cmd::OpenList, Cmd::SaveList, Cmd::SaveListAs}) m_fileMenu->addAction(action(id));
    m_recentSeparator = m_fileMenu->addSeparator();
    for (QAction* a : m_recentActions) m_fileMenu->addAction(a);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(action(Cmd::Exit));
    connect(m_fileMenu, &QMenu::aboutToShow, this, &CMainFrame::refreshRecentFiles);

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    for (int id : {Cmd::Undo, Cmd::Cut, Cmd::Copy, Cmd::Paste}) edit->addAction(action(id));
    edit->insertSeparator(action(Cmd::Cut));

    QMenu* view = menuBar()->addMenu(tr("&View"));
    view->addAction(action(Cmd::ToggleToolbar));
    view->addAction(action(Cmd::ToggleStatusBar));
    view->addSeparator();
    for (int id : {Cmd::IconView, Cmd::DetailsView, Cmd::SmallIconView, Cmd::ListViewMode}) view->addAction(action(id));
    view->addSeparator();
    view->addAction(action(Cmd::History));
    view->addAction(action(Cmd::DesktopNotifications));

    QMenu* chat = menuBar()->addMenu(tr("&Chat"));
    chat->addAction(action(Cmd::AddPerson));
    chat->addAction(action(Cmd::ChatWith));
    chat->addSeparator();
    for (int id : {Cmd::Chat, Cmd::StopChatting, Cmd::DeletePerson, Cmd::EditPerson, Cmd::MoveToPrivateChat}) {
        chat->addAction(action(id));
    }
    QMenu* sound = chat->addMenu(CommandText::SendSoundMenu);
    sound->addAction(action(Cmd::SoundDefault));
    sound->addSeparator();
    for (int id = Cmd::SoundNote; id <= Cmd::SoundWhat; ++id) sound->addAction(action(id));
    for (int id : {Cmd::SetChatColor, Cmd::SendFile, Cmd::SendAlert}) chat->addAction(action(id));
    chat->addSeparator();
    chat->addAction(action(Cmd::DoNotDisturb));
    chat->addAction(action(Cmd::Sounds));
    chat->addSeparator();
    chat->addAction(action(Cmd::AutoCheckRequests));
    chat->addAction(action(Cmd::CheckRequestNow));
    chat->addSeparator();
    chat->addAction(action(Cmd::Preferences));

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addAction(action(Cmd::OnlineHelp));
    help->addAction(action(Cmd::MySecurityKey));
    help->addSeparator();
    help->addAction(action(Cmd::About));

    for (QMenu* m : {m_fileMenu, edit, view, chat, help}) {
        connect(m, &QMenu::aboutToShow, this, &CMainFrame::updateCommandStates);
    }
}

void CMainFrame::createToolBar()
{
    const QString title = m_services.branding.productTitle();
    m_toolBar = new QToolBar(title, this);
    m_toolBar->setObjectName(QStringLiteral("mainToolBar"));  // for the saved bar layout
    m_toolBar->setIconSize(QSize(16, 16));
    m_toolBar->setAllowedAreas(Qt::AllToolBarAreas);
    const QList<QList<int>> groups = {
        {Cmd::NewList, Cmd::OpenList, Cmd::SaveList, Cmd::IconView, Cmd::DetailsView},
        {Cmd::AddPerson, Cmd::DeletePerson, Cmd::EditPerson},
        {Cmd::SendAlert},
        {Cmd::Chat, Cmd::StopChatting, Cmd::MoveToPrivateChat},
        {Cmd::Copy, Cmd::Paste},
        {Cmd::About},
    };
    for (int g = 0; g < groups.size(); ++g) {
        // A separator goes before every group but the first, so the bar neither begins nor ends
        // with one.
        if (g) m_toolBar->addSeparator();
        for (int id : groups[g]) m_toolBar->addAction(action(id));
    }
    addToolBar(Qt::TopToolBarArea, m_toolBar);
}

void CMainFrame::updateCommandStates()
{
    const CachedFlags& flags = m_services.flags;
    const bool selected = m_contactCommands && m_contactCommands->HasSelection();
    for (int id :
         {Cmd::Chat, Cmd::StopChatting, Cmd::DeletePerson, Cmd::EditPerson, Cmd::MoveToPrivateChat, Cmd::SoundDefault,
          Cmd::SoundNote, Cmd::SoundHey, Cmd::SoundStop, Cmd::SoundWhat, Cmd::SetChatColor, Cmd::SendFile}) {
        action(id)->setEnabled(selected);
    }
    action(Cmd::SendAlert)->setEnabled(flags.directoryEnabled.load());
    action(Cmd::DoNotDisturb)->setChecked(flags.doNotDisturb.load());
    action(Cmd::Sounds)->setChecked(flags.soundsOn.load());
    action(Cmd::DesktopNotifications)->setChecked(m_services.settings.readInt(Keys::showNotifications) != 0);
    if (m_tray) {
        m_tray->setDoNotDisturb(flags.doNotDisturb.load());
        m_tray->setUnreadCount(unreadLines());
    }
    action(Cmd::AutoCheckRequests)->setChecked(flags.mailboxAutoCheck.load());
    action(Cmd::CheckRequestNow)->setEnabled(!flags.mailboxAutoCheck.load() && !flags.mailboxCheckBusy.load());
    action(Cmd::ToggleToolbar)->setChecked(m_toolBar->isVisible());
    action(Cmd::ToggleStatusBar)->setChecked(statusBar()->isVisible());
    updateIndicators();
}
