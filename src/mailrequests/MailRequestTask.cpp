#include "mailrequests/MailRequestTask.h"

#include "base/net/LocalAddress.h"
#include "base/settings/SettingsKeys.h"
#include "base/settings/SettingsStore.h"
#include "base/settings/UserIdentity.h"
#include "base/text/Strings.h"
#include "base/ui/MessageBox.h"
#include "base/ui/Notices.h"
#include "chat/MailedRequests.h"
#include "mailrequests/LineSocket.h"
#include "mailrequests/MailCodec.h"
#include "mailrequests/MailHosts.h"
#include "mailrequests/MailTexts.h"
#include "mailrequests/SmtpDialogue.h"

#include <QSysInfo>

using namespace MailCodec;

namespace {

class RequestHooks : public SmtpDialogue::Hooks
{
public:
    RequestHooks(const CMailRequestTask::Context& context, const QString& recipient, std::function<bool()> cancelled)
        : m_context(context)
        , m_recipient(recipient)
        , m_cancelled(std::move(cancelled))
    {
    }
    bool cancelled() override { return m_cancelled(); }
    void notice(const QString& text, const QString& caption) override
    {
        m_context.notices.ShowNotice(nullptr, text, caption, Mb::Ok | Mb::IconExclamation);
    }
    void socketFailed(int error) override
    {
        if (CLineSocket::IsNetworkDownError(error)) {
            m_context.localAddress.SetNetworkUp(0);
            m_context.notices.ShowNotice(nullptr, Text::NetworkDown, Text::TcpIpError, Mb::Ok | Mb::IconStop);
        } else {
            notice(Text::GeneralSocketError.arg(error), MailText::SmtpErrorCaption);
        }
    }
    bool askSendInClear(const QString& host) override { return AskSendInClear(m_context.notices, host); }
    QHostAddress bindAddress() const override { return m_context.localAddress.listenAddress(); }
    void mailGoing() override { m_context.mailed.remember(m_recipient); }
    void mailRefused() override { m_context.mailed.forget(m_recipient); }

private:
    const CMailRequestTask::Context& m_context;
    const QString& m_recipient;
    std::function<bool()> m_cancelled;
};

}  // namespace

CMailRequestTask::CMailRequestTask(Context context, QString recipient)
    : m_context(context)
    , m_recipient(std::move(recipient))
{
}

// Run uses m_context and m_recipient, so the task is stopped here, before those members are
// destroyed.
CMailRequestTask::~CMailRequestTask() { Stop(); }

int CMailRequestTask::Run()
{
    auto tell = [this](const QString& text, const QString& caption, unsigned icon) {
        m_context.notices.ShowNotice(nullptr, text, caption, Mb::Ok | icon);
    };
    if (!m_context.localAddress.IsNetworkUp()) {
        m_context.localAddress.RefreshLocalAddress();
        if (!m_context.localAddress.IsNetworkUp()) {
            tell(Text::NetworkDown, Text::TcpIpError, Mb::IconStop);
            return 0;
        }
    }
    const QString localAddress = m_context.localAddress.GetLocalAddress();
    // The mail may be read anywhere: behind a router, it names the router's
    // outside address and port, where the answer can reach this program.
    const LocalAddressService::Announced announced =
        m_context.localAddress.GetAnnouncedAddress(QHostAddress(), m_context.chatPort);
    struct Settings {
        QString id, nickName;
        SmtpSettings smtp;
    };
    const Settings s = m_context.identity.locked([](const SettingsStore& store) {
        return Settings{store.readText(Keys::EmailAddress), store.readText(Keys::NickName),
                        SmtpSettings{store.readText(Keys::SMTPServerName), store.readText(Keys::SMTPAccount),
                                     store.readText(Keys::SMTPPassword), store.readInt(Keys::SMTPStartTLS) != 0,
                                     store.readInt(Keys::requireMailTLS) != 0}};
    });
    // A line break would end a command early and start one of its own; a
    // blank or ">" in an address would end its path and pass the rest on as
    // parameters. Neither reaches the server.
    using Checked = std::pair<const QString*, const QString*>;
    for (const auto& [value, what] :
         {Checked{&m_recipient, &MailText::WhatRecipient}, Checked{&s.id, &MailText::WhatId},
          Checked{&s.nickName, &MailText::WhatNickName}, Checked{&s.smtp.server, &MailText::WhatSmtpServer},
          Checked{&s.smtp.account, &MailText::WhatSmtpAccount},
          Checked{&s.smtp.password, &MailText::WhatSmtpPassword}}) {
        if (HasLineBreakOrNul(*value)) {
            tell(MailText::SmtpValueRefused.arg(ShownText(m_recipient), *what), MailText::SmtpErrorCaption,
                 Mb::IconExclamation);
            return 0;
        }
    }
    for (const auto& [value, what] :
         {Checked{&m_recipient, &MailText::WhatRecipient}, Checked{&s.id, &MailText::WhatId}}) {
        if (!IsSendableAddress(*value)) {
            tell(MailText::SmtpAddressRefused.arg(ShownText(m_recipient), *what), MailText::SmtpErrorCaption,
                 Mb::IconExclamation);
            return 0;
        }
    }

    MailHostMemory hosts(MailDataFolder(m_context.mailFolder));
    RequestHooks hooks(m_context, m_recipient, [this] { return CancelRequested(); });
    SmtpDialogue dialogue(s.smtp, hosts, hooks, m_context.replySeconds,
                          HeloName(QSysInfo::machineHostName(), localAddress));
    const SmtpDialogue::Mail mail{s.id, m_recipient,
                                  BuildRequestMail({s.id, s.nickName, announced.address, announced.chatPort})};
    if (dialogue.run(mail) == SmtpDialogue::End::Sent && !CancelRequested()) {
        tell(MailText::RequestSent, Text::Parlino, Mb::IconInformation);
    }
    return 0;
}
