/*
 * Holds the running tasks in a locked list, from their start until a sweep or the shutdown deletes
 * them.
 */
#include "mailrequests/BackgroundTasks.h"

#include "mailrequests/BackgroundTask.h"

BackgroundTasks::~BackgroundTasks() { DeleteAll(); }

void BackgroundTasks::DeleteAll() { m_tasks.deleteAll(); }

void BackgroundTasks::StartTask(CBackgroundTask* task)
{
    auto g = m_tasks.guard();
    m_tasks.append(task);
    task->Start();
}

void BackgroundTasks::SweepTasks()
{
    auto g = m_tasks.guard();
    for (int i = 0; i < m_tasks.count();) {
        CBackgroundTask* task = m_tasks.at(i);
        if (!task->IsDone()) {
            ++i;
            continue;
        }
        task->OnDone();
        // The next task moves into slot i, so i advances only past unfinished tasks.
        m_tasks.removeAt(i);
        delete task;
    }
}
