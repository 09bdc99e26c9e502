#pragma once

#include "mailrequests/BackgroundTask.h"
#include "mailrequests/Pop3Check.h"

// "Check for a chat request now": one mailbox check on a task thread of its
// own. It tells the user when it found nothing, and never changes automatic
// checking. An exhaustive check ignores what the server and earlier checks
// know about messages already read and looks at every message.
class CCheckMailTask : public CBackgroundTask
{
public:
    CCheckMailTask(MailboxContext context, bool exhaustive);
    ~CCheckMailTask() override;

    int Run() override;

private:
    MailboxContext m_context;
    bool m_exhaustive;
};
