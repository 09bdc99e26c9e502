#include "mailrequests/BackgroundTask.h"

#include <chrono>

CBackgroundTask::CBackgroundTask() = default;

CBackgroundTask::~CBackgroundTask()
{
    // Derived classes have stopped the task already; this covers one that
    // forgot, so the thread never outlives the object it works on.
    m_cancel = 1;
    waitForWorker();
}

void CBackgroundTask::Start()
{
    if (IsRunning()) return;
    // The thread of an earlier run has set done and is leaving; let it go.
    if (m_thread.joinable()) m_thread.join();
    SetResult(0);
    SetRunning(1);
    SetDone(0);
    m_thread = std::thread([this] {
        const int result = Run();
        SetResult(result);
        SetRunning(0);
        // Last: once done is seen the UI thread may delete the task.
        SetDone(1);
    });
}

void CBackgroundTask::Stop()
{
    m_cancel = 1;
    waitForWorker();
}

void CBackgroundTask::waitForWorker()
{
    if (!m_thread.joinable()) return;
    // A short sleep rather than a bare yield: a mail dialogue can take a
    // minute to notice, and the wait should not burn a core meanwhile.
    while (!IsDone()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_thread.join();
}
