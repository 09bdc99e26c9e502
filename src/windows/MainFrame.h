#pragma once

#include <QHash>
#include <QMainWindow>
#include <QPointer>

class QAction;
class QLabel;
class QMenu;
class QTimer;
class QToolBar;
class CKibbitDoc;
class CKibbitView;
class TrayIcon;
class HistoryOpener;
class UnreadMark;
class ContactCommands;
struct WindowServices;

// The main window: menus, the toolbar, the status bar with the "DND" and
// "DIRECTORY" indicators and whether others can reach the program, the main
// view, and the half-second heartbeat that hands mailed chat requests to the
// prompt queue (which shows them in their turn), sweeps finished background
// tasks and lets the contact list refresh. Closing it ends the run: the event
// loop stops once the window is gone and the application object's shutdown
// follows; with closeToTray and a system tray, closing only hides it and Exit
// ends the run.
class CMainFrame : public QMainWindow
{
    Q_OBJECT
public:
    explicit CMainFrame(const WindowServices& services, QWidget* parent = nullptr);
    ~CMainFrame() override;

    CKibbitView* mainView() const { return m_view; }
    const WindowServices& services() const { return m_services; }
    void setContactCommands(ContactCommands* commands) { m_contactCommands = commands; }

    // The action of a command id (Cmd::...), or null.
    QAction* action(int commandId) const { return m_actions.value(commandId); }
    // Recomputes every enabled state and check mark, and the indicators.
    void updateCommandStates();

    // Closes without asking anything (end of session).
    void closeForExit();
    // One beat of the half-second timer (public so tests can drive it).
    void onTimer();
    // The window title: the list's title, " - ", and the product title.
    void updateTitle();
    // The unread count in the title.
    UnreadMark* unreadMark() const { return m_unread; }
    // The icon in the desktop's tray, made once the event loop turns after the
    // window; null before and when the desktop has no tray.
    TrayIcon* trayIcon() const { return m_tray; }
    // The History window (View > History..., a person's History...).
    HistoryOpener* history() const { return m_history; }
    // The status bar pane beside DIRECTORY: whether others can reach this
    // program (the whole text; empty while not known).
    QString reachabilityText() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void createActions();
    void createMenus();
    void createToolBar();
    void createStatusBar();
    void updateIndicators();
    void updateReachability();
    // Tells the user, once, that the directory server does not answer, and
    // when it answers again; the DIRECTORY pane's tooltip says how it is.
    void showDirectoryReachability();
    QAction* addCommand(int id, const QString& text, const QList<QKeySequence>& keys = {},
                        const QString& statusTip = QString());
    void restorePosition();
    void savePosition();
    void cyclePane(bool forward);
    // Closing the window leaves the program in the tray (closeToTray, and a
    // tray to be in).
    bool keepsRunningInTray() const;
    // The unread lines of every window (its title's count).
    static int unreadLines();
    void forwardEditCommand(const char* slot);
    void showOnlineHelp();
    void refreshRecentFiles();

    const WindowServices& m_services;
    CKibbitView* m_view = nullptr;
    ContactCommands* m_contactCommands = nullptr;
    QHash<int, QAction*> m_actions;
    QList<QAction*> m_recentActions;
    QMenu* m_fileMenu = nullptr;
    QAction* m_recentSeparator = nullptr;
    QToolBar* m_toolBar = nullptr;
    QLabel* m_dndIndicator = nullptr;
    QLabel* m_directoryIndicator = nullptr;
    // Whether others can reach this program; the whole text in its tooltip.
    QLabel* m_reachabilityPane = nullptr;
    QLabel* m_numIndicator = nullptr;
    QLabel* m_capsIndicator = nullptr;
    QLabel* m_scrollIndicator = nullptr;
    QTimer* m_timer = nullptr;
    UnreadMark* m_unread = nullptr;
    TrayIcon* m_tray = nullptr;
    HistoryOpener* m_history = nullptr;
    // The last change of the directory server's reachability told.
    quint64 m_reachabilityTold = 0;
    bool m_forExit = false;
    // Exit was chosen: the window closes even where it would go to the tray.
    bool m_quitting = false;
    bool m_closed = false;
};
