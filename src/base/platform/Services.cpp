#include "base/platform/Services.h"

#include "base/threads/WorkerThread.h"

bool Clock::sleepUnlessStopped(const std::atomic<int>& stop, int ms) const { return SleepUnlessStopped(stop, ms); }
