#pragma once

#include "base/text/ByteText.h"
#include "windows/ChatView.h"

#include <QHash>
#include <QMainWindow>
#include <QMargins>
#include <QString>

class QAction;
class QMenu;
class QToolButton;

// The view of a private chat window: a chat view with a button left of the
// entry pane that opens the Chat menu (the five sounds, Set Chat Color...,
// Send File..., Stop Chatting...), whose commands act on the view's
// connection and its peer.
class CPrivateKibbitView : public CChatView
{
    Q_OBJECT
public:
    explicit CPrivateKibbitView(const WindowServices& services, QWidget* parent = nullptr);

    QToolButton* menuButton() const { return m_button; }
    QMenu* chatMenu() const { return m_menu; }
    // The Chat menu's command with that id (Cmd::...), or null.
    QAction* command(int id) const { return m_commands.value(id); }
    // This conversation's log: before its header goes in, the end of the
    // previous conversation in it is shown, dimmed.
    void logAttached(const QString& path) override;

protected:
    void layoutPanes(int d) override;
    // The Chat menu's commands all act on the chat: it goes with the entry pane.
    void disableInput() override;

private:
    void addCommand(QMenu* menu, int id, const QString& text);
    void runCommand(int id);
    void showChatMenu();
    // The peer's ID as it sent it (a key into the list).
    ByteText peerId() const;
    void setChatColour();
    void sendFile();
    void stopChatting();

    QToolButton* m_button;
    QMenu* m_menu;
    QHash<int, QAction*> m_commands;
};

// A private chat window: top-level, titled exactly as the engine asks
// ("Parlino - " and the peer), an Edit menu, and the view inside a 6-pixel
// margin. Closing or deleting it ends the chat: the view closes and ends its
// connection, and no QUIT is sent.
class CPrivateChatFrame : public QMainWindow
{
    Q_OBJECT
public:
    CPrivateChatFrame(const WindowServices& services, const QString& title);

    CPrivateKibbitView* GetView() const { return m_view; }
    // The Edit menu's command with that id (Cmd::Undo ... Cmd::Paste), or null.
    QAction* editCommand(int id) const { return m_editCommands.value(id); }

    static constexpr int Margin = 6;

private:
    void createEditMenu();

    CPrivateKibbitView* m_view;
    QHash<int, QAction*> m_editCommands;
};

// Creates a private chat window with that title whose outer frame (title bar
// and borders included) covers that rectangle (empty: a default size), and
// shows it. The window's decorations come off its client area: its own where
// the window system tells them before the window is up, else those given
// (another top-level window's, such as the main window's).
CPrivateChatFrame* OpenPrivateChatFrame(const WindowServices& services, const QString& title, const QRect& frame,
                                        const QMargins& decorations = QMargins());

// What the window system adds around a top-level window's client area (title
// bar and borders); none while it is not known.
QMargins WindowDecorations(const QWidget& window);
