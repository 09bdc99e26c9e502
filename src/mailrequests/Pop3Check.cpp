#include "mailrequests/Pop3Check.h"

#include "base/net/LocalAddress.h"
#include "base/settings/SettingsKeys.h"
#include "base/settings/SettingsStore.h"
#include "base/settings/UserIdentity.h"
#include "base/text/Strings.h"
#include "chat/ChatConnections.h"
#include "chat/PeerInfo.h"
#include "mailrequests/LineReply.h"
#include "mailrequests/LineSocket.h"
#include "mailrequests/MailCodec.h"
#include "mailrequests/MailHosts.h"
#include "mailrequests/MailTexts.h"
#include "mailrequests/SeenMessages.h"

#include <optional>

using namespace MailCodec;

Pop3Settings ReadPop3Settings(const UserIdentity& identity)
{
    Pop3Settings s = identity.locked([](const SettingsStore& store) {
        return Pop3Settings{store.readText(Keys::POP3ServerName), store.readText(Keys::POP3Password),
                            store.readText(Keys::POP3Account), store.readText(Keys::EmailAddress),
                            store.readInt(Keys::requireMailTLS) != 0};
    });
    if (s.account.isEmpty()) {
        const qsizetype at = s.id.indexOf(QLatin1Char('@'));
        if (at >= 0) s.account = s.id.left(at);
    }
    return s;
}

// The context and the hooks are kept by reference and must outlive this object; the settings are
// copied.
Pop3Check::Pop3Check(const MailboxContext& context, const Pop3Settings& settings, bool exhaustive, Hooks& hooks)
    : m_context(context)
    , m_settings(settings)
    , m_exhaustive(exhaustive)
    , m_hooks(hooks)
{
}

// Defined here because the header only declares CLineSocket, and unique_ptr needs the full type to
// delete it.
Pop3Check::~Pop3Check() = default;

bool Pop3Check::send(const QByteArray& command)
{
    if (m_socket->Send(command) > 0) return true;
    const int error = m_socket->LastError();
    if (CLineSocket::IsNetworkDownError(error)) {
        m_context.localAddress.SetNetworkUp(0);
        m_hooks.notice(Text::NetworkDown, Text::TcpIpError);
    } else {
        m_hooks.notice(Text::GeneralSocketError.arg(error), MailText::Pop3ErrorCaption);
    }
    return false;
}

QByteArray Pop3Check::reply() { return m_socket->ReadReply(m_context.replySeconds); }

void Pop3Check::badCode(const QByteArray& reply)
{
    // The status word is at most 255 bytes: a server's endless word makes no endless box.
    m_hooks.notice(MailText::BadPop3Code.arg(ShownText(QString::fromLocal8Bit(ParsePop3Reply(reply).status))),
                   MailText::Pop3ErrorCaption);
}

Pop3Check::Step Pop3Check::secure(const QString& host)
{
    auto failed = [&](const QString& why) {
        m_hooks.secureFailed(m_settings.server, why);
        return Step::Fail;
    };
    if (m_socket->IsTls()) return Step::Ok;
    if (!send(Pop3Command("CAPA"))) return Step::Fail;
    QByteArray capa = reply();
    if (m_hooks.abortNow(false)) return Step::Stop;
    // "+OK" promises a list that ends with the dot line; "-ERR" is one line.
    if (ParsePop3Reply(capa).positive() && !capa.contains("\r\n.\r\n")) {
        capa = m_socket->ReadMultiLineReply(m_context.replySeconds, capa);
        if (m_hooks.abortNow(false)) return Step::Stop;
    }
    if (!ListsStls(capa)) return passwordMayGoInClear(host);
    if (!send(Pop3Command("STLS"))) return Step::Fail;
    const QByteArray answer = reply();
    if (m_hooks.abortNow(false)) return Step::Stop;
    if (!ParsePop3Reply(answer).positive()) return failed(MailText::StlsRefused.arg(ShownServerText(answer)));
    if (!m_socket->StartTls(host)) return failed(ShownText(m_socket->LastErrorText()));
    m_hosts->remember(MailHostMemory::Protocol::Pop3, MailHostMemory::Fact::OfferedTls, host);
    return Step::Ok;
}

Pop3Check::Step Pop3Check::passwordMayGoInClear(const QString& host)
{
    using H = MailHostMemory;
    const H::InClear verdict = m_hosts->passwordInClear(H::Protocol::Pop3, host, m_settings.requireTls,
                                                        [&] { return m_hooks.askSendInClear(host); });
    if (m_hooks.abortNow(false)) return Step::Stop;
    switch (verdict) {
    case H::InClear::Allowed:
        return Step::Ok;
    case H::InClear::OfferedBefore:
        m_hooks.passwordWithheld(MailText::NoLongerEncrypted.arg(QStringLiteral("POP3"), m_settings.server), false);
        break;
    case H::InClear::Required:
        m_hooks.secureFailed(m_settings.server, MailText::NoStls);
        break;
    case H::InClear::Declined:
        m_hooks.passwordWithheld(MailText::PasswordNotSent.arg(m_settings.server), true);
        break;
    }
    return Step::Fail;
}

// The server carries out deletions only on QUIT; DELE merely marks a mail. The abort hook is not
// asked here, so a check stopped between messages still hears the answer.
Pop3Check::Step Pop3Check::quit()
{
    m_hooks.quitting();
    if (!send(Pop3Command("QUIT"))) return Step::Fail;
    const QByteArray r = reply();
    if (!ParsePop3Reply(r).positive()) {
        badCode(r);
        return Step::Fail;
    }
    return Step::Ok;
}

Pop3Check::Step Pop3Check::logOn()
{
    if (!send(Pop3Command("USER", m_settings.account))) return Step::Fail;
    QByteArray r = reply();
    if (m_hooks.abortNow(false)) return Step::Stop;
    if (!ParsePop3Reply(r).positive()) {
        // The last argument tells the hook which command was refused: false for USER, true for
        // PASS.
        m_hooks.logOnRefused(m_settings.server, m_settings.account, false);
        // QUIT follows; the check has failed whatever it answers.
        quit();
        return Step::Fail;
    }
    if (!send(Pop3Command("PASS", m_settings.password))) return Step::Fail;
    r = reply();
    if (m_hooks.abortNow(false)) return Step::Stop;
    if (!ParsePop3Reply(r).positive()) {
        m_hooks.logOnRefused(m_settings.server, m_settings.account, true);
        if (m_hooks.quitAfterPasswordRefused()) quit();
        return Step::Fail;
    }
    return Step::Ok;
}

bool Pop3Check::queueRequest(const QByteArray& mail)
{
    const MailedRequest r = ParseRequestMail(mail);
    if (r.id.isEmpty() || r.address.isEmpty()) return true;
    ChatConnections& c = m_context.connections;
    const ListLock held(c.RequestQueue());
    if (c.FindQueuedRequest(r.id) || c.FindGroupConnection(r.id) || c.FindPrivateConnection(r.id)) return true;
    // A full queue keeps the mail for a later check instead of losing it.
    if (c.RequestQueue().count() >= MaxQueuedRequests) return false;
    c.RequestQueue().append(new CChatRequest(r.id, r.nickName, r.address, r.port, 0));
    m_hooks.requestQueued();
    return true;
}

Pop3Check::Step Pop3Check::takeMessage(qint64 n, Looked& looked)
{
    looked = Looked::Again;
    if (!send(Pop3Command("LIST", n))) return Step::Fail;
    const QByteArray listed = reply();
    if (m_hooks.abortNow(true)) return Step::Stop;
    const Pop3Reply size = ParsePop3Reply(listed);
    if (!size.positive()) {
        badCode(listed);
        return Step::Fail;
    }
    if (size.second.value_or(0) > MaxRequestMailBytes) {
        looked = Looked::Seen;
        return Step::Ok;
    }
    if (!send(Pop3Command("RETR", n))) return Step::Fail;
    // Not tested for "+OK": an error reply runs out the time and the message is passed over.
    const QByteArray mail = m_socket->ReadMultiLineReply(m_context.replySeconds);
    if (m_hooks.abortNow(true)) return Step::Stop;
    // A fetch that did not come whole (time ran out, connection lost) was
    // not looked at; a refused one was, as far as this server lets it be.
    const bool whole =
        LineReply::Scan(LineReply::Mode::MultiLine, LineReply::InitialState(LineReply::Mode::MultiLine), mail)
            == LineReply::Complete
        || m_socket->ReplyCut();
    if (!whole && !ParsePop3Reply(mail).status.startsWith('-')) return Step::Ok;
    looked = Looked::Seen;
    if (!IsRequestMail(mail)) return Step::Ok;
    if (!queueRequest(mail)) {
        // Still to be shown: the next check takes it once the queue has room.
        looked = Looked::Again;
        return Step::Ok;
    }
    if (!send(Pop3Command("DELE", n))) return Step::Fail;
    const QByteArray r = reply();
    if (m_hooks.abortNow(true)) return Step::Stop;
    if (!ParsePop3Reply(r).positive()) {
        badCode(r);
        return Step::Fail;
    }
    looked = Looked::Deleted;
    return Step::Ok;
}

Pop3Check::End Pop3Check::run()
{
    using Checked = std::pair<const QString*, const QString*>;
    for (const auto& [value, what] :
         {Checked{&m_settings.server, &MailText::WhatPop3Server}, Checked{&m_settings.account, &MailText::WhatAccount},
          Checked{&m_settings.password, &MailText::WhatPassword}}) {
        if (HasLineBreakOrNul(*value)) {
            m_hooks.valueRefused(*what);
            return End::Failed;
        }
    }
    const ServerName server = ParseServerName(m_settings.server, Pop3Port);
    m_hosts = std::make_unique<MailHostMemory>(MailDataFolder(m_context.mailFolder));
    m_socket = std::make_unique<CLineSocket>(m_context.localAddress.listenAddress());
    m_socket->setInterrupt([this] { return m_hooks.interruptWait(); });
    const bool connected = m_socket->Connect(server.host, server.port);
    if (m_hooks.abortNow(false)) return End::Stopped;
    if (!connected) {
        m_hooks.connectFailed(m_settings.server);
        return End::Failed;
    }
    // Port 995 speaks TLS from the first byte.
    if (server.port == Pop3TlsPort) {
        if (!m_socket->StartTls(server.host)) {
            m_hooks.secureFailed(m_settings.server, ShownText(m_socket->LastErrorText()));
            return End::Failed;
        }
        m_hosts->remember(MailHostMemory::Protocol::Pop3, MailHostMemory::Fact::OfferedTls, server.host);
    }
    const QByteArray greeting = reply();
    if (m_hooks.abortNow(false)) return End::Stopped;
    if (!ParsePop3Reply(greeting).positive()) {
        badCode(greeting);
        return End::Failed;
    }
    // No account or password goes over the line before the upgrade has worked.
    Step step = secure(server.host);
    if (step == Step::Ok) step = logOn();
    if (step == Step::Stop) return End::Stopped;
    if (step == Step::Fail) return End::Failed;

    if (!send(Pop3Command("STAT"))) return End::Failed;
    QByteArray r = reply();
    if (m_hooks.abortNow(false)) return End::Stopped;
    const Pop3Reply stat = ParsePop3Reply(r);
    if (!stat.positive()) {
        badCode(r);
        return End::Failed;
    }
    const qint64 count = stat.first.value_or(0);

    qint64 first = 1;
    // Servers without LAST: the unique IDs, and those earlier checks saw.
    QList<std::pair<qint64, QByteArray>> uids;
    std::optional<SeenMessages> seen;
    if (!m_exhaustive) {
        if (!send(Pop3Command("LAST"))) return End::Failed;
        r = reply();
        if (m_hooks.abortNow(false)) return End::Stopped;
        const Pop3Reply last = ParsePop3Reply(r);
        if (last.positive()) {
            first = last.first.value_or(0) + 1;
        } else {
            if (!send(Pop3Command("UIDL"))) return End::Failed;
            // One line per message: a big mailbox's list is longer than any other reply.
            r = m_socket->ReadReply(m_context.replySeconds, MaxUidlBytes);
            if (m_hooks.abortNow(false)) return End::Stopped;
            if (ParsePop3Reply(r).positive() && !r.contains("\r\n.\r\n") && !m_socket->ReplyCut()) {
                r = m_socket->ReadMultiLineReply(m_context.replySeconds, r, MaxUidlBytes);
                if (m_hooks.abortNow(false)) return End::Stopped;
            }
            // A list cut short is no list: every message is looked at.
            if (ParsePop3Reply(r).positive() && !m_socket->ReplyCut()) {
                uids = ParseUidl(r);
                seen.emplace(MailDataFolder(m_context.mailFolder), m_settings.server, m_settings.account);
            }
        }
    }
    QHash<qint64, QByteArray> uidOf;
    for (const auto& [n, uid] : uids) uidOf.insert(n, uid);

    m_hooks.beforeMessages();
    End end = End::Completed;
    bool quitNow = false;
    for (qint64 n = first; n <= count; ++n) {
        if (m_hooks.stopBeforeMessage()) {
            quitNow = true;
            end = End::Stopped;
            break;
        }
        const QByteArray uid = uidOf.value(n);
        if (seen && seen->contains(uid)) continue;
        Looked looked = Looked::Again;
        const Step step = takeMessage(n, looked);
        if (step != Step::Ok) {
            end = step == Step::Stop ? End::Stopped : End::Failed;
            break;
        }
        if (seen && !uid.isEmpty()) {
            if (looked == Looked::Seen) seen->add(uid);
            if (looked == Looked::Deleted) seen->remove(uid);
        }
    }
    if (seen) {
        QList<QByteArray> listed;
        for (const auto& [n, uid] : uids) listed << uid;
        seen->save(listed);
    }
    if (end == End::Completed || quitNow) {
        const Step q = quit();
        if (end == End::Completed && q != Step::Ok) end = End::Failed;
    }
    m_socket.reset();
    return end;
}
