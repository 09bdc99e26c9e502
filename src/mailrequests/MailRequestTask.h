#pragma once

#include "mailrequests/BackgroundTask.h"

#include <QString>

class MailedRequests;
class LocalAddressService;
class NoticeService;
class UserIdentity;

// A chat request mailed to a person through the user's SMTP server, on a task
// thread of its own: the SMTP dialogue (plain, or submission with TLS and a
// log-on, see SmtpDialogue), the request mail, and one notice with the outcome. Cancelled (program exit), it ends at
// its next step silently. The ID it went to is remembered, so that the answer's INFO is let in.
class CMailRequestTask : public CBackgroundTask
{
public:
    struct Context {
        UserIdentity& identity;
        NoticeService& notices;
        LocalAddressService& localAddress;
        MailedRequests& mailed;
        int chatPort = 18234;
        // The time limit of each reply, in seconds.
        int replySeconds = 60;
        // Where the mail hosts' memory is kept (MailDataFolder).
        QString mailFolder = {};
    };

    CMailRequestTask(Context context, QString recipient);
    ~CMailRequestTask() override;

    int Run() override;
    const QString& recipient() const { return m_recipient; }

private:
    Context m_context;
    QString m_recipient;
};
