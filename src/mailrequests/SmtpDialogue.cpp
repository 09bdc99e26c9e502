#include "mailrequests/SmtpDialogue.h"

#include "base/text/Strings.h"
#include "mailrequests/LineSocket.h"
#include "mailrequests/MailHosts.h"
#include "mailrequests/MailTexts.h"

#include <chrono>

using namespace MailCodec;

namespace {

constexpr int kStartTlsReady = 220;
constexpr int kAuthenticated = 235;
constexpr int kAuthContinue = 334;
constexpr int kWrongCredentials = 535;
// "Authentication required" (RFC 4954), also what a server that wants
// STARTTLS first answers.
constexpr int kLogOnRequired = 530;

using Host = MailHostMemory;

}  // namespace

SmtpSecurity SecurityFor(const SmtpSettings& settings, quint16 port)
{
    if (port == SmtpTlsPort) return SmtpSecurity::Tls;
    if (port == SubmissionPort || settings.startTls || settings.requireTls) return SmtpSecurity::StartTls;
    return settings.account.isEmpty() ? SmtpSecurity::Plain : SmtpSecurity::StartTlsIfOffered;
}

SmtpDialogue::SmtpDialogue(const SmtpSettings& settings, MailHostMemory& hosts, Hooks& hooks, int replySeconds,
                           QString clientName)
    : m_settings(settings)
    , m_server(ParseServerName(settings.server, SmtpPort))
    , m_security(SecurityFor(settings, m_server.port))
    , m_hosts(hosts)
    , m_hooks(hooks)
    , m_replySeconds(replySeconds)
    , m_clientName(std::move(clientName))
{
}

SmtpDialogue::~SmtpDialogue() = default;

void SmtpDialogue::tell(const QString& text)
{
    // Nothing more goes to the server (no QUIT), and it is not kept waiting for the user.
    m_socket->Close();
    m_hooks.notice(text, MailText::SmtpErrorCaption);
}

void SmtpDialogue::socketFailed()
{
    const int error = m_socket->LastError();
    m_socket->Close();
    m_hooks.socketFailed(error);
}

SmtpDialogue::Step SmtpDialogue::sendCommand(const QByteArray& command)
{
    if (m_socket->Send(command) <= 0) {
        if (m_hooks.cancelled()) return Step::Stop;
        socketFailed();
        return Step::Fail;
    }
    return m_hooks.cancelled() ? Step::Stop : Step::Ok;
}

QByteArray SmtpDialogue::readReply()
{
    if (m_security == SmtpSecurity::Plain) return m_socket->ReadReply(m_replySeconds);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(m_replySeconds);
    QByteArray reply;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now()).count();
        const QByteArray part = m_socket->ReadReply(int(std::max<qint64>(0, left)));
        reply += part;
        if (part.isEmpty() || SmtpReplyComplete(reply) || m_socket->ReplyCut() || m_hooks.cancelled()) break;
        // A reply as long as one read may be is long enough.
        if (reply.size() >= CLineSocket::MaxReplyBytes) break;
    }
    return reply;
}

SmtpDialogue::Step SmtpDialogue::badCode(const QByteArray& reply)
{
    QString text = MailText::BadSmtpCode.arg(ReplyCodeText(reply));
    // A server that wants a log-on says so in words worth showing.
    if (ReplyCode(reply) == kLogOnRequired) {
        text = MailText::Lines(
            {text, MailText::ServerAnswered.arg(ShownServerText(reply)),
             m_settings.account.isEmpty() ? MailText::SmtpWantsLogOn.arg(m_settings.server) : MailText::SendSettings});
    }
    tell(text);
    return Step::Fail;
}

SmtpDialogue::Step SmtpDialogue::exchange(const QByteArray& command, int code, QByteArray* reply)
{
    if (!command.isEmpty()) {
        if (const Step s = sendCommand(command); s != Step::Ok) return s;
    }
    const QByteArray r = readReply();
    if (m_hooks.cancelled()) return Step::Stop;
    if (reply) *reply = r;
    return ReplyCode(r) == code ? Step::Ok : badCode(r);
}

SmtpDialogue::Step SmtpDialogue::secureFailed(const QString& why)
{
    tell(MailText::SmtpNoSecureConnection.arg(m_settings.server, why));
    return Step::Fail;
}

SmtpDialogue::Step SmtpDialogue::ehlo()
{
    QByteArray reply;
    const Step s = exchange(SmtpEhlo(m_clientName), 250, &reply);
    if (s == Step::Ok) m_extensions = ParseEhloReply(reply);
    return s;
}

SmtpDialogue::Step SmtpDialogue::startTls()
{
    if (const Step s = sendCommand(SmtpStartTls()); s != Step::Ok) return s;
    const QByteArray reply = readReply();
    if (m_hooks.cancelled()) return Step::Stop;
    if (ReplyCode(reply) != kStartTlsReady) return secureFailed(MailText::StartTlsRefused.arg(ShownServerText(reply)));
    if (!m_socket->StartTls(m_server.host)) return secureFailed(ShownText(m_socket->LastErrorText()));
    m_hosts.remember(Host::Protocol::Smtp, Host::Fact::OfferedTls, m_server.host);
    // What the server offered before the upgrade counts no more (RFC 3207).
    m_extensions = {};
    return ehlo();
}

SmtpDialogue::Step SmtpDialogue::passwordMayGoInClear()
{
    // Encryption required always never comes here: it makes STARTTLS a must.
    const Host::InClear verdict = m_hosts.passwordInClear(Host::Protocol::Smtp, m_server.host, false,
                                                          [this] { return m_hooks.askSendInClear(m_server.host); });
    if (m_hooks.cancelled()) return Step::Stop;
    if (verdict == Host::InClear::Allowed) return Step::Ok;
    const QString why = verdict == Host::InClear::OfferedBefore
                            ? MailText::NoLongerEncrypted.arg(QStringLiteral("SMTP"), m_settings.server)
                            : MailText::PasswordNotSent.arg(m_settings.server);
    tell(MailText::Lines({why, MailText::RequestNotSent}));
    return Step::Fail;
}

SmtpDialogue::Step SmtpDialogue::logOnRefused(const QByteArray& reply)
{
    const QString head = MailText::SmtpNoLogOn.arg(m_settings.server, m_settings.account);
    const QString why = ReplyCode(reply) == kWrongCredentials ? MailText::WrongPassword
                                                              : MailText::ServerAnswered.arg(ShownServerText(reply));
    tell(MailText::Lines({head, why, MailText::SendSettings}));
    return Step::Fail;
}

SmtpDialogue::Step SmtpDialogue::logOn()
{
    // A server that offers no log-on may take the mail without one.
    if (!m_extensions.authPlain && !m_extensions.authLogin) return Step::Ok;
    if (!m_socket->IsTls()) {
        if (const Step s = passwordMayGoInClear(); s != Step::Ok) return s;
    }
    QByteArray reply;
    auto answered = [&](const QByteArray& command, int code) {
        Step s = sendCommand(command);
        if (s != Step::Ok) return s;
        reply = readReply();
        if (m_hooks.cancelled()) return Step::Stop;
        return ReplyCode(reply) == code ? Step::Ok : logOnRefused(reply);
    };
    if (m_extensions.authPlain) return answered(SmtpAuthPlain(m_settings.account, m_settings.password), kAuthenticated);
    Step s = answered(SmtpAuthLogin(), kAuthContinue);
    if (s == Step::Ok) s = answered(SmtpAuthLine(m_settings.account), kAuthContinue);
    if (s == Step::Ok) s = answered(SmtpAuthLine(m_settings.password), kAuthenticated);
    return s;
}

SmtpDialogue::End SmtpDialogue::run(const Mail& mail)
{
    auto end = [](Step s) { return s == Step::Stop ? End::Stopped : End::Failed; };
    m_socket = std::make_unique<CLineSocket>(m_hooks.bindAddress());
    // Exit does not wait out a slow server.
    m_socket->setInterrupt([this] { return m_hooks.cancelled(); });
    const bool connected = m_socket->Connect(m_server.host, m_server.port);
    if (m_hooks.cancelled()) return End::Stopped;
    if (!connected) {
        socketFailed();
        return End::Failed;
    }
    if (m_security == SmtpSecurity::Tls) {
        if (!m_socket->StartTls(m_server.host)) return end(secureFailed(ShownText(m_socket->LastErrorText())));
        m_hosts.remember(Host::Protocol::Smtp, Host::Fact::OfferedTls, m_server.host);
    }
    if (const Step s = exchange({}, 220); s != Step::Ok) return end(s);

    if (m_security == SmtpSecurity::Plain) {
        // As it always was without a port: the server's own name.
        const bool named = m_settings.server.contains(QLatin1Char(':'));
        if (const Step s = exchange(SmtpHelo(named ? m_clientName : m_server.host), 250); s != Step::Ok) return end(s);
    } else {
        if (const Step s = ehlo(); s != Step::Ok) return end(s);
        if (!m_socket->IsTls()) {
            Step s = Step::Ok;
            if (m_extensions.startTls)
                s = startTls();
            else if (m_security == SmtpSecurity::StartTls)
                s = secureFailed(MailText::NoStartTls);
            if (s != Step::Ok) return end(s);
        }
        if (!m_settings.account.isEmpty()) {
            if (const Step s = logOn(); s != Step::Ok) return end(s);
        }
    }

    if (const Step s = exchange(SmtpMailFrom(mail.from), 250); s != Step::Ok) return end(s);
    if (const Step s = exchange(SmtpRcptTo(mail.to), 250); s != Step::Ok) return end(s);
    if (const Step s = exchange(SmtpData(), 354); s != Step::Ok) return end(s);
    // Remembered before it can arrive, so an answer is never early.
    m_hooks.mailGoing();
    if (const Step s = sendCommand(mail.text); s != Step::Ok) {
        m_hooks.mailRefused();
        return end(s);
    }
    const QByteArray accepted = readReply();
    if (m_hooks.cancelled()) return End::Stopped;
    if (ReplyCode(accepted) != 250) {
        m_hooks.mailRefused();
        return end(badCode(accepted));
    }
    if (const Step s = exchange(SmtpQuit(), 221); s != Step::Ok) return end(s);
    m_socket.reset();
    return End::Sent;
}
