#pragma once

#include "base/threads/LockedObjectList.h"

class CBackgroundTask;

// The background tasks that run now (request mails, manual mailbox checks),
// each on a thread of its own. The UI thread starts them and, on the main
// window's half-second beat, deletes those that are done.
class BackgroundTasks
{
public:
    BackgroundTasks() = default;
    // Every task is stopped (its thread joined) and deleted.
    ~BackgroundTasks();
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    // Registers the task in TaskList (which owns it from now on) and starts it.
    void StartTask(CBackgroundTask* task);
    // Every finished task gets OnDone, leaves TaskList and is deleted.
    void SweepTasks();
    // Shutdown: deleting a task stops it and waits for its thread.
    void DeleteAll();

    LockedObjectList<CBackgroundTask>& TaskList() { return m_tasks; }

private:
    LockedObjectList<CBackgroundTask> m_tasks;
};
