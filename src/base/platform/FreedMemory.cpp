#include "base/platform/FreedMemory.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Atomic, so that a listener on another thread could count too; the trim
// itself runs on the application's thread.
std::atomic<int> g_gone{0};
std::atomic<bool> g_scheduled{false};

void trim()
{
    g_gone = 0;
    g_scheduled = false;
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace

namespace FreedMemory {

void connectionGone()
{
    if (++g_gone < ConnectionsPerTrim) return;
    largeRelease();
}

void largeRelease()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || g_scheduled.exchange(true)) return;
    QTimer::singleShot(DelayMs, app, trim);
}

}  // namespace FreedMemory
