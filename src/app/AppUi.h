#pragma once

#include <QRect>
#include <QString>

#include <optional>

class QObject;
class CChatRequest;
class CChatter;
class IChatView;

// Everything the core asks of the user interface: the windows it creates and
// every modal question. The widgets layer implements it with real windows and
// dialogs; tests hand in scripted answers. Calls come on the UI thread only
// (the notices marshal worker-thread calls there first).
//
// The defaults answer as a cancelled dialog would, so a fake overrides only
// what its test needs.
class AppUi
{
public:
    virtual ~AppUi() = default;

    // A modal message box; owner null means the main window. Returns one of
    // BoxResult; type combines Mb::Buttons and Mb::Icon.
    virtual int messageBox(QObject* owner, const QString& text, const QString& caption, unsigned type);

    // Start-up: the main window with its views. The first chat view created
    // registers itself as the application's group chat view. False fails the start.
    virtual bool createMainWindow() { return true; }
    // Asks the main window to close as if the user had closed it, without
    // questions (end of session, SIGTERM). The run ends when it is gone.
    virtual void closeMainWindowForExit() {}
    virtual void showStatusText(const QString&) {}

    // The first-run identity dialog; false when the user left it without "Done".
    struct Identity {
        QString id, nickName, securityWord;
    };
    virtual bool runIdentityDialog(Identity&) { return false; }

    // The list files' dialogs (filter "Parlino Lists (*.pnl)", default suffix
    // "pnl"): the chosen path, or empty when cancelled. start is a file or
    // folder to begin in; suggested the path offered for saving.
    virtual QString getOpenListPath(QObject* /*owner*/, const QString& /*start*/) { return {}; }
    virtual QString getSaveListPath(QObject* /*owner*/, const QString& /*suggested*/) { return {}; }

    // The Add/Edit Person dialog; false when cancelled. entry receives what was
    // entered (Add, Chat With); in Edit mode the dialog starts from person and
    // on OK writes the new values into it as well.
    enum class PersonMode { Add, ChatWith, Edit };
    struct PersonEntry {
        QString id, name;
        unsigned colour = 0;  // 0x00BBGGRR
    };
    virtual bool runPersonDialog(QObject* /*owner*/, PersonMode, CChatter* /*person*/, PersonEntry&) { return false; }
    // The colour chooser, opened on initial (0x00BBGGRR, 255 is pure red): the
    // chosen colour, or nothing when the user cancelled.
    virtual std::optional<unsigned> chooseColour(QObject* /*owner*/, unsigned /*initial*/) { return std::nullopt; }
    // ---- chat sessions
    // The modal chat request dialog on request, which records the answer in
    // it: 1 (Yes, "Yes, Privately"), 2 (No, "No, Send Regrets", Escape, the
    // close box) or 3 (the request was destroyed while the dialog was open).
    virtual int runChatRequestDialog(CChatRequest&) { return 2; }
    // Restores the main window when it is minimised.
    virtual void restoreMainWindow() {}
    // The main window's rectangle on the screen, frame included; empty when
    // there is no main window.
    virtual QRect mainWindowGeometry() const { return {}; }
    // A new private chat window, top-level, with that title and rectangle
    // (empty: a default size), shown; returns its chat view, or null when
    // none can be made. Closing the window ends its connection.
    virtual IChatView* createPrivateChatWindow(const QString& /*title*/, const QRect& /*geometry*/) { return nullptr; }
    // ---- file transfer
    // The file to send to the selected people (an open dialog for any
    // existing file): its path, or empty when cancelled.
    virtual QString getSendFilePath(QObject* /*owner*/) { return {}; }
};
