#pragma once

#include "base/threads/WorkerThread.h"
#include "mailrequests/Pop3Check.h"

// The mailbox poller: checks the POP3 mailbox for mailed chat requests every
// requestDelay seconds while automatic checking is on, on a worker thread of
// its own, until it is stopped. It turns automatic checking off when it
// cannot reach or log on to the server, and waits while the manual check
// holds the mailbox (the busy flag).
class MailboxPoller
{
public:
    using Context = MailboxContext;

    explicit MailboxPoller(Context context);
    // Stops and joins the worker.
    ~MailboxPoller();
    MailboxPoller(const MailboxPoller&) = delete;
    MailboxPoller& operator=(const MailboxPoller&) = delete;

    void Start();
    void Stop();
    WorkerControl& control() { return m_control; }
    const Context& context() const { return m_context; }

private:
    Context m_context;
    WorkerControl m_control;
};

// The worker procedure: runs until the control block's stop flag is 1, then
// writes 0 back and ends. Waits 0 s before the first check, 20 s after an ID
// without "@", 5 s after incomplete settings, the delay otherwise.
void MailboxThreadProc(WorkerControl& control, const MailboxPoller::Context& context);

// Takes the busy flag once it is free; false when stop said to give up first.
bool TakeMailboxBusyFlag(CachedFlags& flags, const std::function<bool()>& stop);
