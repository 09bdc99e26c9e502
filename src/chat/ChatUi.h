#pragma once

#include <QRect>
#include <QString>

class CChatRequest;
class ContactBook;
class ChatViewApi;
class QWidget;

// What the chat engine asks of the windows. The widgets layer implements it
// with real dialogs and windows; tests with scripted answers. UI thread only.
class ChatUi
{
public:
    virtual ~ChatUi() = default;
    // The modal chat request dialog on request, which records the answer in
    // it: 1 (Yes, "Yes, Privately"), 2 (No, "No, Send Regrets", Escape, the
    // close box) or 3 (the request was destroyed while the dialog was open).
    // contacts: where "Add this person to the current list" adds (null: not
    // offered).
    virtual int runChatRequestDialog(CChatRequest&, ContactBook* /*contacts*/) { return 2; }
    // Restores the main window when it is minimised.
    virtual void restoreMainWindow() {}
    // The main window's rectangle on the screen, frame included; empty when
    // there is no main window.
    virtual QRect mainWindowGeometry() const { return {}; }
    // A new private chat window, top-level, with that title and frame
    // rectangle (empty: a default size), shown; returns its chat view, or
    // null when none can be made. Closing the window ends its connection.
    virtual ChatViewApi* createPrivateChatWindow(const QString& /*title*/, const QRect& /*frame*/) { return nullptr; }
    // A box of fingerprints (My Security Key, Verify Key), modal on parent.
    virtual void showSecurityBox(QWidget* /*parent*/, const QString& /*text*/, const QString& /*caption*/) {}
    // Shutdown: the private chat windows still open (those whose peer left
    // are kept open without a connection) close now.
    virtual void closeChatWindows() {}
    // The peer's security key differs from the one remembered for its ID:
    // the red warning with both fingerprints. 1: accept the new key; 2: end
    // the chat (also Escape and the close box).
    virtual int askKeyChange(const QString& /*id*/, const QString& /*knownFingerprint*/,
                             const QString& /*newFingerprint*/)
    {
        return 2;
    }
    // The peer did not encrypt, although earlier connections with id were
    // encrypted: the red warning. 1: "Continue Unencrypted"; 2: "End Chat"
    // (also Escape and the close box).
    virtual int askPlainForKnownKey(const QString& /*id*/) { return 2; }
    // The group chat that host holds has member without encryption: 1 pass
    // this side's lines on to them, 2 not (also Escape and the close box).
    virtual int askGroupRelay(const QString& /*host*/, const QString& /*member*/) { return 2; }
};
