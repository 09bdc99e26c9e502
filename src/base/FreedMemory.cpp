#include "base/FreedMemory.h"

#include <QCoreApplication>
#include <QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

int g_gone = 0;
bool g_scheduled = false;
int g_trims = 0;

void trim()
{
    g_scheduled = false;
    g_gone = 0;
    ++g_trims;
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace

namespace FreedMemory {

void connectionGone()
{
    if (++g_gone < ConnectionsPerTrim || g_scheduled) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    g_scheduled = true;
    QTimer::singleShot(DelayMs, app, trim);
}

int trims() { return g_trims; }

}  // namespace FreedMemory
