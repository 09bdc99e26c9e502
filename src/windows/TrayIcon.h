#pragma once

#include <QIcon>
#include <QSystemTrayIcon>

class CMainFrame;
class QAction;
class QMenu;

// The program's icon in the desktop's system tray, with Do Not Disturb and
// the count of unread lines shown in it: a click brings the main window up
// (also when closing it left the program in the tray); its menu has "Open
// Parlino", "Do Not Disturb" (the main window's own command, checked while
// it is on) and "Exit" (the main window's Exit, which ends the program).
// Made by the main window when the desktop has a tray.
class TrayIcon : public QSystemTrayIcon
{
    Q_OBJECT
public:
    explicit TrayIcon(CMainFrame* frame);
    ~TrayIcon() override;

    // Shows the Do Not Disturb state in the icon, its tool tip and the menu.
    void setDoNotDisturb(bool on);
    bool doNotDisturb() const { return m_dnd; }
    // The lines no window's user has seen yet, as a number in the icon and
    // its tool tip (0: none shown).
    void setUnreadCount(int lines);
    int unreadCount() const { return m_unread; }

    QMenu* menu() const { return m_menu; }
    QAction* openAction() const { return m_open; }
    QAction* doNotDisturbAction() const { return m_dndAction; }
    QAction* exitAction() const { return m_exit; }

    // The program's icon, with the Do Not Disturb badge when on and the
    // unread count (above MaxShownCount: that and "+") when there is one.
    static QIcon Picture(const QIcon& base, bool doNotDisturb, int unread = 0);
    static constexpr int MaxShownCount = 99;

private:
    void showState();

    CMainFrame* m_frame;
    QMenu* m_menu;
    QAction* m_open;
    QAction* m_dndAction;
    QAction* m_exit;
    QIcon m_base;
    bool m_dnd = false;
    int m_unread = 0;
};
