#include "app/StartupWarmup.h"

#include <QDBusConnection>
#include <QFontDatabase>

#include <fontconfig/fontconfig.h>

StartupWarmup::StartupWarmup()
    : m_fonts([] { FcInit(); })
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
    // Qt's font list is built on the configuration: the same thread goes on.
    std::thread config = std::move(m_fonts);
    m_fonts = std::thread([config = std::move(config)]() mutable {
        config.join();
        QFontDatabase::families();
    });
    m_bus = std::thread([] { QDBusConnection::sessionBus(); });
}
