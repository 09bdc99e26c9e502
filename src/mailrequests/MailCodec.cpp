#include "mailrequests/MailCodec.h"

#include "base/wire/WireText.h"

#include <QByteArrayView>

#include <algorithm>

namespace MailCodec {

namespace {

using Wire::isBlank;
using Wire::skipBlanks;

// The text as a C string would see it: up to its first NUL.
QByteArrayView untilNul(const QByteArray& bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    return nul < 0 ? QByteArrayView(bytes) : QByteArrayView(bytes).first(nul);
}

// The word at or after position at; at moves past it.
QByteArray word(QByteArrayView text, qsizetype& at)
{
    at = skipBlanks(text, at);
    const qsizetype start = at;
    while (at < text.size() && !isBlank(text[at])) ++at;
    return text.sliced(start, at - start).toByteArray();
}

// A decimal number (optional sign) after blanks; at moves past it.
std::optional<qint64> number(QByteArrayView text, qsizetype& at)
{
    qsizetype i = skipBlanks(text, at);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const qsizetype digits = i;
    qint64 value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // A number too long to mean anything keeps its first digits' value.
        if (value < (qint64(1) << 50)) value = value * 10 + (text[i] - '0');
        ++i;
    }
    if (i == digits) return std::nullopt;
    at = i;
    return negative ? -value : value;
}

QString text(const QByteArray& bytes) { return QString::fromLocal8Bit(bytes); }

QByteArray line(const char* verb, const QByteArray& argument)
{
    QByteArray c(verb);
    if (!argument.isNull()) c += ' ' + argument;
    return c + "\r\n";
}

}  // namespace

ServerName ParseServerName(const QString& setting, quint16 defaultPort)
{
    ServerName s;
    const QString trimmed = setting.trimmed();
    const qsizetype colon = trimmed.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        s.host = trimmed;
        s.port = defaultPort;
        return s;
    }
    s.host = trimmed.left(colon);
    bool ok = false;
    const uint port = trimmed.mid(colon + 1).toUInt(&ok);
    s.port = ok && port > 0 && port <= 65535 ? quint16(port) : 0;
    return s;
}

bool HasLineBreakOrNul(const QString& value)
{
    for (QChar c : value) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0)) return true;
    }
    return false;
}

QByteArray SmtpHelo(const QString& host) { return "HELO " + host.toLocal8Bit() + "\r\n"; }
QByteArray SmtpMailFrom(const QString& id) { return "MAIL FROM:<" + id.toLocal8Bit() + ">\r\n"; }
QByteArray SmtpRcptTo(const QString& recipient) { return "RCPT TO:<" + recipient.toLocal8Bit() + ">\r\n"; }
QByteArray SmtpData() { return "DATA\r\n"; }
QByteArray SmtpQuit() { return "QUIT\r\n"; }

QByteArray BuildRequestMail(const RequestMailFields& f)
{
    const QByteArray id = f.id.toLocal8Bit();
    QByteArray mail;
    auto add = [&mail](const QByteArray& l) { mail += l + "\r\n"; };
    add(RequestSubject);
    add({});
    add("You received a chat request from: " + id);
    add({});
    add("Parlino is a program for private chat between people who know each other's ID.");
    add("To answer, install Parlino, enter this mailbox's address as your Parlino ID and");
    add("fill in \"Receive Requests\" in Preferences: Parlino then finds this request by itself.");
    add("Ask the sender where to get Parlino, or look for it in your system's software catalogue.");
    add({});
    add("------------For Use By Parlino------------");
    add("@Name: " + id + " (" + f.nickName.toLocal8Bit() + ")");
    add("@Address: " + f.address.toLocal8Bit() + ":" + QByteArray::number(f.port));
    add("@Key: NotYet");
    add("@Machine: PC");
    add({});
    add(".");
    return mail;
}

std::optional<int> ReplyCode(const QByteArray& reply)
{
    qsizetype at = 0;
    const std::optional<qint64> code = number(untilNul(reply), at);
    if (!code) return std::nullopt;
    return int(std::clamp<qint64>(*code, -999999, 999999));
}

QString ReplyCodeText(const QByteArray& reply)
{
    if (const std::optional<int> code = ReplyCode(reply)) return QString::number(*code);
    qsizetype at = 0;
    const QByteArray first = word(untilNul(reply), at);
    return first.isEmpty() ? QStringLiteral("0") : text(first.left(64));
}

QByteArray Pop3Command(const char* verb) { return line(verb, QByteArray()); }
QByteArray Pop3Command(const char* verb, const QString& argument) { return line(verb, argument.toLocal8Bit()); }
QByteArray Pop3Command(const char* verb, qint64 n) { return line(verb, QByteArray::number(n)); }

Pop3Reply ParsePop3Reply(const QByteArray& reply)
{
    const QByteArrayView t = untilNul(reply);
    Pop3Reply r;
    qsizetype at = 0;
    r.status = word(t, at);
    r.first = number(t, at);
    if (r.first) r.second = number(t, at);
    return r;
}

std::optional<QList<QByteArray>> MultiLineBody(const QByteArray& reply)
{
    if (!ParsePop3Reply(reply).positive()) return std::nullopt;
    QList<QByteArray> lines = reply.split('\n');
    QList<QByteArray> body;
    // The first line is the status line; the body ends at the dot line.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray l = lines[i];
        if (l.endsWith('\r')) l.chop(1);
        if (l == ".") break;
        if (l.startsWith('.')) l.remove(0, 1);
        body << l;
    }
    return body;
}

bool ListsStls(const QByteArray& capaReply)
{
    const std::optional<QList<QByteArray>> body = MultiLineBody(capaReply);
    if (!body) return false;
    for (const QByteArray& l : *body) {
        qsizetype at = 0;
        if (word(l, at).toUpper() == "STLS") return true;
    }
    return false;
}

bool IsValidUniqueId(const QByteArray& uid)
{
    if (uid.isEmpty() || uid.size() > 70) return false;
    for (char c : uid) {
        if (c < 0x21 || c > 0x7E) return false;
    }
    return true;
}

QList<std::pair<qint64, QByteArray>> ParseUidl(const QByteArray& uidlReply)
{
    QList<std::pair<qint64, QByteArray>> ids;
    const std::optional<QList<QByteArray>> body = MultiLineBody(uidlReply);
    if (!body) return ids;
    for (const QByteArray& l : *body) {
        qsizetype at = 0;
        const std::optional<qint64> n = number(l, at);
        if (!n || *n <= 0) continue;
        const QByteArray uid = word(l, at);
        if (IsValidUniqueId(uid)) ids.append({*n, uid});
    }
    return ids;
}

bool IsRequestMail(const QByteArray& mail) { return untilNul(mail).contains(QByteArrayView(RequestSubject)); }

MailedRequest ParseRequestMail(const QByteArray& mail)
{
    const QByteArrayView t = untilNul(mail);
    MailedRequest r;
    auto after = [&t](QByteArrayView label) -> qsizetype {
        const qsizetype at = t.indexOf(label);
        return at < 0 ? -1 : at + label.size();
    };
    if (qsizetype at = after("@Name:"); at >= 0) {
        r.id = ByteText::fromBytes(word(t, at));
        // " (" must follow, blanks allowed before the parenthesis.
        at = skipBlanks(t, at);
        if (at < t.size() && t[at] == '(') {
            ++at;
            // The nick name's word starts right after "(" unless blanks come first.
            QByteArray nick = word(t, at);
            if (!nick.isEmpty()) nick.chop(1);
            r.nickName = ByteText::fromBytes(nick);
        }
    }
    if (qsizetype at = after("@Address:"); at >= 0) {
        const QByteArray w = word(t, at);
        const qsizetype colon = w.indexOf(':');
        r.address = ByteText::fromBytes(colon < 0 ? w : w.left(colon));
        if (colon >= 0) r.port = ByteText::fromBytes(w.mid(colon + 1));
    }
    if (qsizetype at = after("@Key:"); at >= 0) r.key = text(word(t, at));
    return r;
}

}  // namespace MailCodec
