#include "mailrequests/CheckMailTask.h"

#include "base/net/LocalAddress.h"
#include "base/settings/CachedFlags.h"
#include "base/text/Strings.h"
#include "base/ui/MessageBox.h"
#include "base/ui/Notices.h"
#include "mailrequests/MailHosts.h"
#include "mailrequests/MailTexts.h"
#include "mailrequests/MailboxPoller.h"

namespace {

class ManualHooks : public Pop3Check::Hooks
{
public:
    ManualHooks(const MailboxContext& context, std::function<bool()> cancelled)
        : m_context(context)
        , m_cancelled(std::move(cancelled))
    {
    }
    bool abortNow(bool) override { return m_cancelled(); }
    bool stopBeforeMessage() override { return m_cancelled(); }
    bool interruptWait() override { return m_cancelled(); }
    void notice(const QString& text, const QString& caption) override
    {
        if (m_cancelled()) return;
        m_context.notices.ShowNotice(nullptr, text, caption, Mb::Ok | Mb::IconExclamation);
    }
    void connectFailed(const QString& server) override
    {
        notice(MailText::Lines({MailText::NoConnection.arg(server), MailText::CheckSettings}),
               MailText::Pop3ErrorCaption);
    }
    void logOnRefused(const QString& server, const QString& account, bool password) override
    {
        const QString head = MailText::NoLogOn.arg(server, account);
        notice(password ? MailText::Lines({head, MailText::WrongPassword, MailText::CheckSettings})
                        : MailText::Lines({head, MailText::CheckSettings}),
               MailText::Pop3ErrorCaption);
    }
    void valueRefused(const QString& what) override
    {
        notice(MailText::Pop3ValueRefused.arg(what), MailText::Pop3ErrorCaption);
    }
    void secureFailed(const QString& server, const QString& why) override
    {
        notice(MailText::NoSecureConnection.arg(server, why), MailText::Pop3ErrorCaption);
    }
    void passwordWithheld(const QString& text, bool asked) override
    {
        // The user who just said No needs no word about it.
        if (!asked) notice(MailText::Lines({text, MailText::CheckSettings}), MailText::Pop3ErrorCaption);
    }
    bool askSendInClear(const QString& host) override
    {
        return !m_cancelled() && AskSendInClear(m_context.notices, host);
    }
    void beforeMessages() override { found = false; }
    void requestQueued() override { found = true; }
    bool quitAfterPasswordRefused() const override { return true; }

    // Starts true so that a check which never reaches beforeMessages() is not reported as having
    // found nothing.
    bool found = true;

private:
    // A reference into the task, which outlives the hooks because they are local to Run().
    const MailboxContext& m_context;
    std::function<bool()> m_cancelled;
};

}  // namespace

CCheckMailTask::CCheckMailTask(MailboxContext context, bool exhaustive)
    : m_context(context)
    , m_exhaustive(exhaustive)
{
}

// Waiting in the base destructor would be too late: m_context would be gone while Run() still used
// it.
CCheckMailTask::~CCheckMailTask() { Stop(); }

int CCheckMailTask::Run()
{
    auto cancelled = [this] { return CancelRequested(); };
    // The poller may be about to check: one reader at a time.
    if (!TakeMailboxBusyFlag(m_context.flags, cancelled)) return 0;
    if (!m_context.localAddress.IsNetworkUp()) {
        m_context.localAddress.RefreshLocalAddress();
        if (!m_context.localAddress.IsNetworkUp()) {
            m_context.notices.ShowNotice(nullptr, Text::NetworkDown, Text::TcpIpError, Mb::Ok | Mb::IconStop);
            m_context.flags.mailboxCheckBusy = 0;
            return 0;
        }
    }
    // Empty settings are not refused: they fail at the connection or the log-on.
    const Pop3Settings settings = ReadPop3Settings(m_context.identity);
    ManualHooks hooks(m_context, cancelled);
    const Pop3Check::End end = Pop3Check(m_context, settings, m_exhaustive, hooks).run();
    m_context.flags.mailboxCheckBusy = 0;
    if (end == Pop3Check::End::Completed && !hooks.found && !CancelRequested()) {
        m_context.notices.ShowNotice(nullptr, MailText::NothingFound, MailText::NothingFoundCaption,
                                     Mb::Ok | Mb::IconInformation);
    }
    return 0;
}
