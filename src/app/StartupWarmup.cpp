#include "app/StartupWarmup.h"

#include <QDBusConnection>
#include <QFontDatabase>

#include <fontconfig/fontconfig.h>

StartupWarmup::StartupWarmup()
    : m_fonts([] {
        FcInit();
        // fontconfig makes the lock of its configuration at first use, and
        // hands it to later threads through atomics of its own: taken once
        // here, it is made on the thread the UI thread joins, before any
        // other thread can want it.
        FcConfigDestroy(FcConfigReference(nullptr));
    })
{
}

StartupWarmup::~StartupWarmup() { finish(); }

void StartupWarmup::finish()
{
    if (m_fonts.joinable()) m_fonts.join();
    if (m_bus.joinable()) m_bus.join();
}

void StartupWarmup::applicationReady()
{
    // fontconfig has read its configuration by now (opening the display takes
    // longer); waiting for it here makes what it set up the UI thread's to use.
    if (m_fonts.joinable()) m_fonts.join();
    m_fonts = std::thread([] { QFontDatabase::families(); });
    m_bus = std::thread([] { QDBusConnection::sessionBus(); });
}
