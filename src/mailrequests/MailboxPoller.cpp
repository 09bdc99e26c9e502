#include "mailrequests/MailboxPoller.h"

#include "base/net/LocalAddress.h"
#include "base/settings/CachedFlags.h"
#include "base/ui/MessageBox.h"
#include "base/ui/Notices.h"
#include "mailrequests/MailHosts.h"
#include "mailrequests/MailTexts.h"

#include <chrono>
#include <thread>

MailboxPoller::MailboxPoller(Context context)
    : m_context(context)
{
}

// The worker uses m_context and m_control through this object, so it has to end before they are
// destroyed.
MailboxPoller::~MailboxPoller() { Stop(); }

void MailboxPoller::Start()
{
    // A second call while the worker runs does nothing, so there is one worker per poller.
    if (m_control.running()) return;
    StartWorker(m_control, [this](WorkerControl& c) { MailboxThreadProc(c, m_context); });
}

void MailboxPoller::Stop() { StopWorker(m_control); }

bool TakeMailboxBusyFlag(CachedFlags& flags, const std::function<bool()>& stop)
{
    for (;;) {
        // A failed exchange writes the flag's current value into free, so it must be set back to 0
        // on each pass; otherwise the next attempt would match a busy flag and succeed. Whoever
        // gets true must store 0 when done.
        int free = 0;
        // Test and set in one step: the other reader may be taking it too.
        if (flags.mailboxCheckBusy.compare_exchange_strong(free, 1)) return true;
        if (stop()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

namespace {

// What the poller says and does at each event of a check.
class PollerHooks : public Pop3Check::Hooks
{
public:
    PollerHooks(WorkerControl& control, const MailboxContext& context)
        : m_control(control)
        , m_context(context)
    {
    }
    bool stopped() const { return m_control.stop.load() == 1; }
    bool abortNow(bool inMessages) override { return !inMessages && stopped(); }
    bool stopBeforeMessage() override { return stopped(); }
    // Shutdown does not wait out a slow server; between messages the QUIT
    // that follows still gets its answer.
    bool interruptWait() override { return stopped() && !m_quitting; }
    void notice(const QString& text, const QString& caption) override
    {
        if (stopped()) return;
        m_context.notices.ShowNotice(nullptr, text, caption, Mb::Ok | Mb::IconExclamation);
    }
    void connectFailed(const QString& server) override { turnOff(MailText::NoConnection.arg(server)); }
    void logOnRefused(const QString& server, const QString& account, bool password) override
    {
        const QString head = MailText::NoLogOn.arg(server, account);
        m_context.flags.mailboxAutoCheck = 0;
        notice(password
                   ? MailText::Lines({head, MailText::AutoCheckOff, MailText::WrongPassword, MailText::CheckSettings})
                   : MailText::Lines({head, MailText::AutoCheckOff, MailText::CheckSettings}),
               MailText::Pop3ErrorCaption);
    }
    void valueRefused(const QString& what) override
    {
        m_context.flags.mailboxAutoCheck = 0;
        notice(MailText::Pop3ValueRefused.arg(what) + QLatin1Char('\n') + MailText::AutoCheckOff,
               MailText::Pop3ErrorCaption);
    }
    void secureFailed(const QString& server, const QString& why) override
    {
        // Every later check would fail the same way: ask once, then wait for the user.
        m_context.flags.mailboxAutoCheck = 0;
        notice(MailText::NoSecureConnection.arg(server, why) + QLatin1Char('\n') + MailText::AutoCheckOff,
               MailText::Pop3ErrorCaption);
    }
    void passwordWithheld(const QString& text, bool) override
    {
        // A question that shutdown answered is no No of the user's.
        if (stopped() || m_context.notices.exiting()) return;
        // Every later check would be held back the same way (or ask again every few seconds).
        m_context.flags.mailboxAutoCheck = 0;
        notice(MailText::Lines({text, MailText::AutoCheckOff, MailText::CheckSettings}), MailText::Pop3ErrorCaption);
    }
    bool askSendInClear(const QString& host) override { return AskSendInClear(m_context.notices, host); }
    void quitting() override { m_quitting = true; }
    bool quitAfterPasswordRefused() const override { return false; }

private:
    void turnOff(const QString& head)
    {
        m_context.flags.mailboxAutoCheck = 0;
        notice(MailText::Lines({head, MailText::AutoCheckOff, MailText::CheckSettings}), MailText::Pop3ErrorCaption);
    }

    WorkerControl& m_control;
    const MailboxContext& m_context;
    // Set once and not reset, which is why each check needs a fresh hooks object.
    bool m_quitting = false;
};

}  // namespace

void MailboxThreadProc(WorkerControl& control, const MailboxPoller::Context& context)
{
    CachedFlags& flags = context.flags;
    auto stopped = [&control] { return control.stop.load() == 1; };
    context.localAddress.RefreshLocalAddress();
    int waitSeconds = 0;
    while (!stopped()) {
        bool stop = false;
        while (!flags.mailboxAutoCheck.load()) {
            if ((stop = SleepUnlessStopped(control, 100))) break;
        }
        if (stop || SleepUnlessStopped(control, waitSeconds * 1000)) break;

        const Pop3Settings settings = ReadPop3Settings(context.identity);
        if (!settings.id.contains(QLatin1Char('@'))) {
            waitSeconds = 20;
            continue;
        }
        waitSeconds = 5;
        if (settings.server.isEmpty() || settings.password.isEmpty() || settings.account.isEmpty()) continue;
        context.localAddress.RefreshLocalAddress();
        waitSeconds = flags.requestDelay.load();
        if (!context.localAddress.IsNetworkUp() || stopped()) continue;
        if (!TakeMailboxBusyFlag(flags, stopped)) break;
        PollerHooks hooks(control, context);
        Pop3Check(context, settings, false, hooks).run();
        flags.mailboxCheckBusy = 0;
    }
    control.stop = 0;
}
