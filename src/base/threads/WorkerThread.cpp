#include "base/threads/WorkerThread.h"

#include <chrono>

void StartWorker(WorkerControl& control, std::function<void(WorkerControl&)> procedure)
{
    control.stop = 0;
    control.thread = std::thread([&control, procedure = std::move(procedure)] { procedure(control); });
}

void StopWorker(WorkerControl& control)
{
    if (!control.thread.joinable()) return;
    control.stop = 1;
    // A short sleep rather than a bare yield: the wait can last a whole mail
    // check and should not burn a core meanwhile.
    while (control.stop.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    control.thread.join();
}

bool SleepUnlessStopped(WorkerControl& control, int ms)
{
    for (int waited = 0; waited < ms; waited += 100) {
        if (control.stop.load() == 1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(100, ms - waited)));
    }
    return control.stop.load() == 1;
}
