#pragma once

#include <thread>

// Work the first window waits for that need not hold up the UI thread, done
// on threads of its own beside it:
//   - fontconfig's configuration (its files parsed, its caches mapped), begun
//     before the display is opened and done while QApplication connects;
//   - once the application object exists, Qt's list of the installed fonts
//     and the connection to the session bus (the menu bar and the tray ask it
//     whether the desktop shows global menus and tray icons),
// while the UI thread builds the main window. Whatever the UI thread then asks
// of them is ready, or waits on their own locks; nothing changes in what is
// done, only when.
class StartupWarmup
{
public:
    // Begins the fontconfig part: to be made before the QApplication.
    StartupWarmup();
    // Joins every thread still running.
    ~StartupWarmup();
    void finish();

    StartupWarmup(const StartupWarmup&) = delete;
    StartupWarmup& operator=(const StartupWarmup&) = delete;

    // Begins the parts that need the application object; to be called once
    // the QApplication exists. The object must go before the QApplication.
    void applicationReady();

private:
    std::thread m_fonts;
    std::thread m_bus;
};
