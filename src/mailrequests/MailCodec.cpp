#include "mailrequests/MailCodec.h"

#include "base/wire/WireText.h"

#include <QByteArrayView>

#include <algorithm>
#include <cctype>

namespace MailCodec {

namespace {

using Wire::isBlank;
using Wire::skipBlanks;

// The text as a C string would see it: up to its first NUL.
QByteArrayView untilNul(const QByteArray& bytes)
{
    // The view borrows the bytes without copying them, so the array passed in must outlive it.
    const qsizetype nul = bytes.indexOf('\0');
    return nul < 0 ? QByteArrayView(bytes) : QByteArrayView(bytes).first(nul);
}

// The word at or after position at; at moves past it.
QByteArray word(QByteArrayView text, qsizetype& at)
{
    at = skipBlanks(text, at);
    const qsizetype start = at;
    while (at < text.size() && !isBlank(text[at])) ++at;
    // When only blanks are left, the word is empty and at stands at the end of the text.
    return text.sliced(start, at - start).toByteArray();
}

// A decimal number (optional sign) after blanks; at moves past it.
std::optional<qint64> number(QByteArrayView text, qsizetype& at)
{
    // The scan uses its own index; at is written only once a digit was found, so a failed call
    // leaves the cursor where it was.
    qsizetype i = skipBlanks(text, at);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const qsizetype digits = i;
    qint64 value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // A number too long to mean anything keeps its first digits' value.
        if (value < (qint64(1) << 50)) value = value * 10 + (text[i] - '0');
        // Digits past the limit are still consumed, so the cursor ends behind the whole number.
        // The value stays below 2^54, so neither the multiplication nor the negation can overflow.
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
    // Null, not empty, marks a bare verb: "STAT" gets no trailing space, while an argument that is
    // empty but not null still gets one.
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
    // A bad port becomes 0, not the default: "host:2525" gives 2525, while "host:", "host:0" and
    // "host:70000" give 0.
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

bool IsSendableAddress(const QString& address)
{
    for (QChar c : address) {
        const char16_t u = c.unicode();
        if (u <= 0x20 || u == 0x7F || c == QLatin1Char('<') || c == QLatin1Char('>')) return false;
    }
    return true;
}

QString ShownText(const QString& text)
{
    // Looked at no further than what can be shown.
    QString t = text.left(MaxShownChars * 2);
    for (QChar& c : t) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) c = QLatin1Char(' ');
    }
    t = t.simplified();
    if (t.size() > MaxShownChars || text.size() > MaxShownChars * 2) {
        // Never half of a surrogate pair.
        t.truncate(t.size() > MaxShownChars && t[MaxShownChars - 1].isHighSurrogate() ? MaxShownChars - 1
                                                                                      : MaxShownChars);
        t += QStringLiteral("...");
    }
    return t;
}

QString ShownServerText(const QByteArray& reply)
{
    const QByteArrayView t = untilNul(reply);
    // Four bytes a character at most: enough for what is shown, and no more is decoded.
    const qsizetype keep = std::min<qsizetype>(t.size(), MaxShownChars * 4);
    QString shown = ShownText(text(t.first(keep).toByteArray()));
    if (keep < t.size() && !shown.endsWith(QLatin1String("..."))) shown += QStringLiteral("...");
    return shown;
}

QByteArray SmtpHelo(const QString& host) { return "HELO " + host.toLocal8Bit() + "\r\n"; }
QByteArray SmtpMailFrom(const QString& id) { return "MAIL FROM:<" + id.toLocal8Bit() + ">\r\n"; }
QByteArray SmtpRcptTo(const QString& recipient) { return "RCPT TO:<" + recipient.toLocal8Bit() + ">\r\n"; }
QByteArray SmtpData() { return "DATA\r\n"; }
QByteArray SmtpQuit() { return "QUIT\r\n"; }
QByteArray SmtpEhlo(const QString& name) { return "EHLO " + name.toLocal8Bit() + "\r\n"; }
QByteArray SmtpStartTls() { return "STARTTLS\r\n"; }
QByteArray SmtpAuthPlain(const QString& account, const QString& password)
{
    // The account and password as UTF-8, as SASL PLAIN has them (RFC 4616).
    const QByteArray message = '\0' + account.toUtf8() + '\0' + password.toUtf8();
    return "AUTH PLAIN " + message.toBase64() + "\r\n";
}
QByteArray SmtpAuthLogin() { return "AUTH LOGIN\r\n"; }
QByteArray SmtpAuthLine(const QString& text) { return text.toUtf8().toBase64() + "\r\n"; }

QString HeloName(const QString& machineName, const QString& address)
{
    bool ok = !machineName.isEmpty() && machineName.size() <= 253 && !machineName.startsWith(QLatin1Char('.'))
              && !machineName.startsWith(QLatin1Char('-'));
    for (QChar c : machineName) {
        if (!ok) break;
        ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
             || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('.');
    }
    return ok ? machineName : QLatin1Char('[') + address + QLatin1Char(']');
}

namespace {

// The lines of a reply up to its first NUL, each without its CR LF; the last
// one may be unfinished (no LF).
QList<QByteArrayView> replyLines(QByteArrayView t)
{
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    while (start < t.size()) {
        const qsizetype lf = t.indexOf('\n', start);
        const qsizetype end = lf < 0 ? t.size() : lf + 1;
        QByteArrayView l = t.sliced(start, end - start);
        if (l.endsWith('\n')) l.chop(1);
        if (l.endsWith('\r')) l.chop(1);
        lines << l;
        start = end;
    }
    return lines;
}

// A line that goes on in the next one: three digits and "-".
bool isContinuation(QByteArrayView l)
{
    return l.size() >= 4 && std::isdigit(uchar(l[0])) && std::isdigit(uchar(l[1])) && std::isdigit(uchar(l[2]))
           && l[3] == '-';
}

}  // namespace

bool SmtpReplyComplete(const QByteArray& reply)
{
    const QByteArrayView t = untilNul(reply);
    if (!t.endsWith("\r\n")) return false;
    const QList<QByteArrayView> lines = replyLines(t);
    return !lines.isEmpty() && !isContinuation(lines.last());
}

SmtpExtensions ParseEhloReply(const QByteArray& reply)
{
    SmtpExtensions e;
    const QList<QByteArrayView> lines = replyLines(untilNul(reply));
    // The first line greets; the extensions follow, each after its code and separator.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].size() < 4) continue;
        const QByteArrayView words = lines[i].sliced(4);
        qsizetype at = 0;
        const QByteArray keyword = word(words, at).toUpper();
        if (keyword == "STARTTLS") e.startTls = true;
        if (keyword != "AUTH") continue;
        for (QByteArray m = word(words, at).toUpper(); !m.isEmpty(); m = word(words, at).toUpper()) {
            if (m == "PLAIN") e.authPlain = true;
            if (m == "LOGIN") e.authLogin = true;
        }
    }
    return e;
}

QByteArray BuildRequestMail(const RequestMailFields& f)
{
    const QByteArray id = f.id.toLocal8Bit();
    QByteArray mail;
    // Each line is empty or starts with fixed text, so no value can put a dot at the start of a
    // line and no dot-stuffing is needed. The lone dot added last ends the DATA text.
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
    // The clamp keeps the narrowing to int exact however long the number was.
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
    r.status = word(t, at).left(MaxStatusBytes);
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
        // The end test must come before the dot is removed: a text line "." travels as ".." and,
        // once unstuffed, would look like the end. Without a dot line the body runs to the end of
        // what arrived.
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
        // Bytes from 0x80 up fail whether char is signed (negative, below 0x21) or unsigned (above
        // 0x7E).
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
        // One bad line does not spoil the list: "1 abc" is kept as (1, "abc"), while "0 abc" or a
        // line without a number is skipped.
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
    // Gives the position just behind the label's first occurrence, or -1, in which case the fields
    // of that label stay empty.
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
            // The word still carries the closing parenthesis: "(Ann)" is read as "Ann)" and
            // chopped to "Ann".
            if (!nick.isEmpty()) nick.chop(1);
            r.nickName = ByteText::fromBytes(nick);
        }
    }
    if (qsizetype at = after("@Address:"); at >= 0) {
        const QByteArray w = word(t, at);
        // "host:18234" splits into "host" and "18234". The port stays text here and is not checked
        // for being a number.
        const qsizetype colon = w.indexOf(':');
        r.address = ByteText::fromBytes(colon < 0 ? w : w.left(colon));
        if (colon >= 0) r.port = ByteText::fromBytes(w.mid(colon + 1));
    }
    if (qsizetype at = after("@Key:"); at >= 0) r.key = text(word(t, at));
    return r;
}

}  // namespace MailCodec
