#include "mailrequests/MailboxPoller.h"

MailboxPoller::MailboxPoller(Context context)
    : m_context(context)
{
}

MailboxPoller::~MailboxPoller() { Stop(); }

void MailboxPoller::Start()
{
    if (m_control.running()) return;
    StartWorker(m_control, [this](WorkerControl& c) { MailboxThreadProc(c, m_context); });
}

void MailboxPoller::Stop() { StopWorker(m_control); }

void MailboxThreadProc(WorkerControl& control, const MailboxPoller::Context&)
{
    // Mailed requests are not collected yet; the poller keeps the stop protocol.
    while (!SleepUnlessStopped(control, 100)) {
    }
    control.stop = 0;
}
