#pragma once

#include <QString>

class CChatSocket;

// What the chat engine needs of a chat view, which only shows: the engine
// writes every line to the view's log before it gives it to AddLine. The
// group chat view in the main window and every private chat view implement it.
class ChatViewApi
{
public:
    virtual ~ChatViewApi() = default;

    // A colour of AddLine's: the palette's text colour, whatever the desktop's
    // theme makes it (not a colour of 0x00BBGGRR, whose top byte is 0).
    static constexpr unsigned PaletteTextColour = 0xFF000000u;

    // Adds one line (name, colon, tab, text) in the colour 0x00BBGGRR (or
    // PaletteTextColour). Safe
    // from any thread: lines from other threads reach the widget on the UI
    // thread, in the order they were added.
    virtual void AddLine(const QString& name, const QString& text, unsigned colour) = 0;
    // A line of the window itself, not of the conversation (its log failed):
    // shown as it is, in the colour.
    virtual void addNote(const QString& text, unsigned colour) = 0;
    // The view's lines go to the log at that path from now on; said before
    // anything of this conversation is written to it.
    virtual void logAttached(const QString& /*path*/) {}
    virtual void FocusEntry() = 0;
    // Closes the view's own frame window; false for a view that has none (the
    // group chat view).
    virtual bool CloseFrame() = 0;
    // The peer ended the chat (its connection closed, with or without QUIT).
    // A view with a window of its own keeps the window for the user to read
    // and close: it adds the line at its end, lets go of the connection
    // (which then ends) and of its log, and takes no more input; true then.
    // False for a view that goes on as it was (the group chat view).
    virtual bool keepAfterPeerLeft(const QString& line) = 0;
    virtual CChatSocket* GetConnection() const = 0;
    virtual void SetConnection(CChatSocket* connection) = 0;
};
