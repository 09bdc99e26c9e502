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
#include "mailrequests/MailTexts.h"

#include <memory>

using namespace MailCodec;

CMailRequestTask::CMailRequestTask(Context context, QString recipient)
    : m_context(context)
    , m_recipient(std::move(recipient))
{
}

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
    struct Settings {
        QString server, id, nickName;
    };
    const Settings s = m_context.identity.locked([](const SettingsStore& store) {
        return Settings{store.readText(Keys::SMTPServerName), store.readText(Keys::EmailAddress),
                        store.readText(Keys::NickName)};
    });
    // A line break would end a command early and start one of its own.
    using Checked = std::pair<const QString*, const QString*>;
    for (const auto& [value, what] :
         {Checked{&m_recipient, &MailText::WhatRecipient}, Checked{&s.id, &MailText::WhatId},
          Checked{&s.nickName, &MailText::WhatNickName}, Checked{&s.server, &MailText::WhatSmtpServer}}) {
        if (HasLineBreakOrNul(*value)) {
            tell(MailText::SmtpValueRefused.arg(m_recipient.simplified(), *what), MailText::SmtpErrorCaption,
                 Mb::IconExclamation);
            return 0;
        }
    }

    const ServerName server = ParseServerName(s.server, SmtpPort);
    auto socket = std::make_unique<CLineSocket>(m_context.localAddress.listenAddress());
    // Exit does not wait out a slow server.
    socket->setInterrupt([this] { return CancelRequested(); });
    auto socketFailed = [&] {
        const int error = socket->LastError();
        socket.reset();
        if (CLineSocket::IsNetworkDownError(error)) {
            m_context.localAddress.SetNetworkUp(0);
            tell(Text::NetworkDown, Text::TcpIpError, Mb::IconStop);
        } else {
            tell(Text::GeneralSocketError.arg(error), MailText::SmtpErrorCaption, Mb::IconExclamation);
        }
        return 0;
    };
    const bool connected = socket->Connect(server.host, server.port);
    if (CancelRequested()) return 0;
    if (!connected) return socketFailed();

    const QByteArray mail = BuildRequestMail({s.id, s.nickName, localAddress, m_context.chatPort});
    struct Step {
        QByteArray send;  // empty: the greeting
        int code;
    };
    const Step steps[] = {
        {{}, 220},
        {SmtpHelo(server.host), 250},
        {SmtpMailFrom(s.id), 250},
        {SmtpRcptTo(m_recipient), 250},
        {SmtpData(), 354},
        {mail, 250},
        {SmtpQuit(), 221},
    };
    MailedRequests& mailed = m_context.mailed;
    for (const Step& step : steps) {
        const bool isMail = &step.send == &steps[5].send;
        // Remembered before it can arrive, so an answer is never early.
        if (isMail) mailed.remember(m_recipient);
        if (!step.send.isEmpty()) {
            if (socket->Send(step.send) <= 0) {
                if (isMail) mailed.forget(m_recipient);
                return CancelRequested() ? 0 : socketFailed();
            }
            if (CancelRequested()) {
                if (isMail) mailed.forget(m_recipient);
                return 0;
            }
        }
        const QByteArray reply = socket->ReadReply(m_context.replySeconds);
        if (CancelRequested()) return 0;
        if (ReplyCode(reply) != step.code) {
            if (isMail) mailed.forget(m_recipient);
            socket.reset();
            tell(MailText::BadSmtpCode.arg(ReplyCodeText(reply)), MailText::SmtpErrorCaption, Mb::IconExclamation);
            return 0;
        }
    }
    socket.reset();
    tell(MailText::RequestSent, Text::Parlino, Mb::IconInformation);
    return 0;
}
