#pragma once

#include <atomic>
#include <functional>
#include <thread>

// The control block of a long-lived worker thread. The UI thread asks the
// worker to end by writing 1 into stop; the worker writes 0 back as its very
// last act, and the UI thread waits for that (no time limit), then joins.
struct WorkerControl {
    std::atomic<int> stop{0};
    std::thread thread;

    bool running() const { return thread.joinable(); }
};

void StartWorker(WorkerControl& control, std::function<void(WorkerControl&)> procedure);
// Stop protocol above; does nothing for a worker that was never started.
void StopWorker(WorkerControl& control);
// For worker procedures: sleeps up to ms in 100 ms steps, returning early
// (true) as soon as stop is 1.
bool SleepUnlessStopped(WorkerControl& control, int ms);
