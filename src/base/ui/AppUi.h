#pragma once

#include "base/ui/Notices.h"

// What the application object asks of the windows at start-up and at the
// end of the session. The widgets layer implements it; tests with a script.
class AppUi : public virtual MessageBoxUi
{
public:
    // Start-up: the main window with its views. The first chat view created
    // registers itself as the group chat view. False fails the start.
    virtual bool createMainWindow() { return true; }
    // Asks the main window to close as if the user had closed it, without
    // questions (end of session, SIGTERM). The run ends when it is gone.
    virtual void closeMainWindowForExit() {}
    // Brings the main window up in front of the user (also from the tray).
    virtual void raiseMainWindow() {}
    virtual void showStatusText(const QString&) {}
};
