#pragma once

#include <QIcon>
#include <QSystemTrayIcon>

class CMainFrame;
class QAction;
class QMenu;

// The program's icon in the desktop's system tray, with Do Not Disturb shown
// in it: a click brings the main window up; its menu has "Open Parlino",
// "Do Not Disturb" (the main window's own command, checked while it is on)
// and "Exit" (the main window's Exit: closing the main window still ends
// the program). Made by the main window when the desktop has a tray.
class TrayIcon : public QSystemTrayIcon
{
    Q_OBJECT
public:
    explicit TrayIcon(CMainFrame* frame);
    ~TrayIcon() override;

    // Shows the Do Not Disturb state in the icon, its tool tip and the menu.
    void setDoNotDisturb(bool on);
    bool doNotDisturb() const { return m_dnd; }

    QMenu* menu() const { return m_menu; }
    QAction* openAction() const { return m_open; }
    QAction* doNotDisturbAction() const { return m_dndAction; }
    QAction* exitAction() const { return m_exit; }

    // The program's icon, with the Do Not Disturb badge when on.
    static QIcon Picture(const QIcon& base, bool doNotDisturb);

private:
    void showState();

    CMainFrame* m_frame;
    QMenu* m_menu;
    QAction* m_open;
    QAction* m_dndAction;
    QAction* m_exit;
    QIcon m_base;
    bool m_dnd = false;
};
