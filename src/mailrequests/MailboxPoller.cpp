#include "mailrequests/MailboxPoller.h"

#include "app/WorkerThread.h"

void MailboxThreadProc(WorkerControl& control, CKibbitApp&)
{
    // Mailed requests are not collected yet; the poller keeps the stop protocol.
    while (!SleepUnlessStopped(control, 100)) {
    }
    control.stop = 0;
}
