#pragma once

#include "base/WorkerThread.h"

struct CachedFlags;
class UserIdentity;

// The mailbox poller: checks the POP3 mailbox for mailed chat requests every
// requestDelay seconds while automatic checking is on, on a worker thread of
// its own, until it is stopped.
class MailboxPoller
{
public:
    struct Context {
        UserIdentity& identity;
        CachedFlags& flags;
    };

    explicit MailboxPoller(Context context);
    // Stops and joins the worker.
    ~MailboxPoller();
    MailboxPoller(const MailboxPoller&) = delete;
    MailboxPoller& operator=(const MailboxPoller&) = delete;

    void Start();
    void Stop();
    WorkerControl& control() { return m_control; }

private:
    Context m_context;
    WorkerControl m_control;
};

// The worker procedure: runs until the control block's stop flag is 1, then
// writes 0 back and ends.
void MailboxThreadProc(WorkerControl& control, const MailboxPoller::Context& context);
