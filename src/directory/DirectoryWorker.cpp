#include "directory/DirectoryWorker.h"

#include "app/WorkerThread.h"

void DirectoryThreadProc(WorkerControl& control, CKibbitApp&)
{
    // Until the directory client lands the worker only keeps the stop protocol.
    while (!SleepUnlessStopped(control, 100)) {
    }
    control.stop = 0;
}
