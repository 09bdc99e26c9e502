#pragma once

struct WorkerControl;
class CKibbitApp;

// The mailbox poller: checks the POP3 mailbox for mailed chat requests every
// requestDelay seconds while automatic checking is on, until its control
// block's stop flag is 1; then writes 0 back and ends.
void MailboxThreadProc(WorkerControl& control, CKibbitApp& app);
