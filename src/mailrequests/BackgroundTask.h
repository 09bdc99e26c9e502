#pragma once

#include <atomic>
#include <thread>

// A piece of work that runs on a thread of its own: started from the UI
// thread (BackgroundTasks::StartTask registers it in TaskList), asked to stop with
// Stop(), and deleted by the UI thread once IsDone() (the main frame's sweep).
//
// Derived classes call Stop() first in their destructors, before their own
// members go away, so deleting a task always waits until Run() has returned.
// Run() checks CancelRequested() between its steps and returns early, without
// telling the user anything, once it is set.
class CBackgroundTask
{
public:
    CBackgroundTask();
    virtual ~CBackgroundTask();
    CBackgroundTask(const CBackgroundTask&) = delete;
    CBackgroundTask& operator=(const CBackgroundTask&) = delete;

    // Does nothing while the task runs. Otherwise: result 0, running, not
    // done, and a new worker thread that calls Run(), stores its result,
    // clears running and finally sets done.
    virtual void Start();
    // The work, on the worker thread.
    virtual int Run() = 0;
    // On the UI thread, by the sweep, just before the task is deleted.
    virtual void OnDone() {}
    // Raises the cancel request and waits until Run() has returned. A task
    // that was never started has nothing to wait for.
    virtual void Stop();

    virtual int IsRunning() const { return m_running.load(); }
    virtual int IsDone() const { return m_done.load(); }
    virtual int GetResult() const { return m_result.load(); }
    virtual void SetRunning(int running) { m_running = running; }
    virtual void SetDone(int done) { m_done = done; }
    virtual void SetResult(int result) { m_result = result; }

protected:
    bool CancelRequested() const { return m_cancel.load() != 0; }

private:
    void waitForWorker();

    std::atomic<int> m_cancel{0};
    std::atomic<int> m_running{0};
    std::atomic<int> m_done{0};
    std::atomic<int> m_result{0};
    std::thread m_thread;
};
