#pragma once

#include <QString>

class QFile;
class CChatSocket;

// What the chat engine and the notices need of a chat view. The group chat
// view in the main window and every private chat view implement it.
class IChatView
{
public:
    virtual ~IChatView() = default;

    // Adds one line (name, colon, tab, text) in the colour 0x00BBGGRR. Safe
    // from any thread: lines from other threads reach the widget on the UI
    // thread, in the order they were added.
    virtual void AddLine(const QString& name, const QString& text, unsigned colour) = 0;
    virtual void FocusEntry() = 0;
    // Closes the view's own frame window; false for a view that has none (the
    // group chat view).
    virtual bool CloseFrame() = 0;
    // The peer ended the chat (its connection closed, with or without QUIT).
    // A view with a window of its own keeps the window for the user to read
    // and close: it adds the line at its end, lets go of the connection
    // (which then ends) and of its log, and takes no more input; true then.
    // False for a view that goes on as it was (the group chat view).
    virtual bool KeepAfterPeerLeft(const QString& line) = 0;
    virtual CChatSocket* GetConnection() const = 0;
    virtual void SetConnection(CChatSocket* connection) = 0;
    virtual QFile* GetLogFile() const = 0;
    // Takes the first file offered; later offers are ignored.
    virtual void SetLogFile(QFile* file) = 0;
    virtual void WriteLog(const QString& text) = 0;
};
