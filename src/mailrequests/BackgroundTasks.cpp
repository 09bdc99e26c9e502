#include "mailrequests/BackgroundTasks.h"

#include "mailrequests/BackgroundTask.h"

BackgroundTasks::~BackgroundTasks() { DeleteAll(); }

void BackgroundTasks::DeleteAll() { m_tasks.deleteAll(); }

void BackgroundTasks::StartTask(CBackgroundTask* task)
{
    const ListLock held(m_tasks);
    m_tasks.append(task);
    task->Start();
}

void BackgroundTasks::SweepTasks()
{
    const ListLock held(m_tasks);
    for (int i = 0; i < m_tasks.count();) {
        CBackgroundTask* task = m_tasks.at(i);
        if (!task->IsDone()) {
            ++i;
            continue;
        }
        task->OnDone();
        m_tasks.removeAt(i);
        delete task;
    }
}
