#pragma once

// The mail side's wire formats: SMTP and POP3 commands and replies, and the
// chat request mail. Pure builders and parsers over bytes; no sockets.
//
// Server names (SMTPServerName, POP3ServerName):
//   name      = host [":" port]       port: 1..65535 in decimal; without one
//                                     the protocol's own (SMTP 25, POP3 110)
//
// SMTP (client side), each command ending in CR LF:
//   "HELO " host | "MAIL FROM:<" id ">" | "RCPT TO:<" recipient ">" | "DATA" | "QUIT"
//   reply     = code rest             code: the decimal number at the start
//                                     (after blanks, with an optional sign);
//                                     "250-..." continuation lines count as 250
// Submission (RFC 6409, 3207, 4954) adds:
//   "EHLO " name | "STARTTLS" | "AUTH PLAIN " base64(NUL account NUL password)
//   | "AUTH LOGIN", then base64(account) and base64(password) after each 334
//   multi-line reply = *(code "-" text CR LF) code [" " text] CR LF
//   EHLO reply lines name the extensions: "STARTTLS", "AUTH" *(" " mechanism)
//   name      = this machine's host name when it is one, else "[" address "]"
//
// The chat request mail (sent as the DATA text, CR LF after every line):
//    1 "Subject: Kibbit Chat Request"
//    2 ""
//    3 "You received a chat request from: " id
//    4 ""
//  5-8 four lines saying what Parlino is and how to answer
//    9 ""
//   10 "------------For Use By Parlino------------"
//   11 "@Name: " id " (" nick ")"
//   12 "@Address: " dotted-address ":" port
//   13 "@Key: NotYet"
//   14 "@Machine: PC"
//   15 ""
//   16 "."
//
// POP3 (client side), each command ending in CR LF:
//   "USER " account | "PASS " password | "CAPA" | "STLS" | "STAT" | "LAST" |
//   "UIDL" | "LIST " n | "RETR " n | "DELE " n | "QUIT"
//   status    = the reply's first blank-delimited word, cut to 255 bytes;
//               positive when "+OK"
//   numbers   = up to two decimal numbers after the status word, each after
//               blanks ("+OK 3 4100", "+OK 2 1500"); a missing one is absent
//   CAPA, UIDL: "+OK" line, then lines, then "." alone (dot-stuffed)
//   UIDL line = n " " unique-id        unique-id: 1..70 bytes 0x21..0x7E
//
// Recognising a fetched mail (status line and headers included; the text
// ends at its first NUL): a request when "Subject: Kibbit Chat Request"
// occurs anywhere. Each label is searched on its own, first occurrence:
//   "@Name:"    word  [blanks "(" word]  nick = second word less its last byte
//   "@Address:" word                     split at the first ":" into
//                                        address and port (no ":": no port)
//   "@Key:"     word
// A word runs from the first non-blank byte after the label to the next blank
// (blank: space, \t, \n, \v, \f, \r).

#include "base/text/ByteText.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace MailCodec {

inline constexpr quint16 SmtpPort = 25;
// Submission: STARTTLS before anything else; 465 speaks TLS from the first byte.
inline constexpr quint16 SubmissionPort = 587;
inline constexpr quint16 SmtpTlsPort = 465;
inline constexpr quint16 Pop3Port = 110;
inline constexpr quint16 Pop3TlsPort = 995;
// Request mails above this size are neither fetched nor deleted.
inline constexpr qint64 MaxRequestMailBytes = 2048;
inline constexpr char RequestSubject[] = "Subject: Kibbit Chat Request";

struct ServerName {
    QString host;
    // 0 when the text after ":" is no valid port (the connection then fails).
    quint16 port = 0;
};
ServerName ParseServerName(const QString& setting, quint16 defaultPort);

// A value that would end a command line early and start another.
bool HasLineBreakOrNul(const QString& value);
// Whether an address can stand between "<" and ">" of MAIL FROM or RCPT TO
// as one path: no blank, no control character, no "<" or ">", which would end
// the path and let the rest pass as parameters (NOTIFY=NEVER, ...).
bool IsSendableAddress(const QString& address);

// What of a server's words or a setting a notice may show: control
// characters become blanks, blanks are collapsed, and at most MaxShownChars
// characters stay ("..." marks a cut). A reply of a megabyte makes a line.
inline constexpr qsizetype MaxShownChars = 200;
QString ShownText(const QString& text);
QString ShownServerText(const QByteArray& reply);

// ---- SMTP
QByteArray SmtpHelo(const QString& host);
QByteArray SmtpMailFrom(const QString& id);
QByteArray SmtpRcptTo(const QString& recipient);
QByteArray SmtpData();
QByteArray SmtpQuit();
QByteArray SmtpEhlo(const QString& name);
QByteArray SmtpStartTls();
QByteArray SmtpAuthPlain(const QString& account, const QString& password);
QByteArray SmtpAuthLogin();
// One base64 line, the answer to a 334 of AUTH LOGIN.
QByteArray SmtpAuthLine(const QString& text);

// The name HELO and EHLO give: machineName when it is a host name (letters,
// digits, "-" and "." only), else the address literal "[address]".
QString HeloName(const QString& machineName, const QString& address);

// Whether the bytes hold a whole reply: a last line with its code followed
// by a blank or the line end (not "-"), ended by CR LF.
bool SmtpReplyComplete(const QByteArray& reply);
// What an EHLO reply offers.
struct SmtpExtensions {
    bool startTls = false;
    bool authPlain = false;
    bool authLogin = false;
};
SmtpExtensions ParseEhloReply(const QByteArray& reply);

struct RequestMailFields {
    QString id, nickName, address;
    int port = 18234;
};
// The sixteen lines, CR LF each, ending with the dot line.
QByteArray BuildRequestMail(const RequestMailFields& fields);

// The code at the start of a reply; nothing when it has none.
std::optional<int> ReplyCode(const QByteArray& reply);
// What the bad-code message shows: the code, else the reply's first word,
// else "0" (nothing came).
QString ReplyCodeText(const QByteArray& reply);

// ---- POP3
QByteArray Pop3Command(const char* verb);
QByteArray Pop3Command(const char* verb, const QString& argument);
QByteArray Pop3Command(const char* verb, qint64 number);

// The status word is kept to this many bytes: a longer one is cut there.
inline constexpr qsizetype MaxStatusBytes = 255;
struct Pop3Reply {
    QByteArray status;
    std::optional<qint64> first, second;
    bool positive() const { return status == "+OK"; }
};
Pop3Reply ParsePop3Reply(const QByteArray& reply);

// A multi-line reply's text lines, dot-stuffing undone, without the status
// line and the dot line. Nothing for a reply that is not positive.
std::optional<QList<QByteArray>> MultiLineBody(const QByteArray& reply);
// Whether a CAPA reply lists STLS.
bool ListsStls(const QByteArray& capaReply);
// The (message number, unique id) pairs of a UIDL reply; lines that do not
// parse are left out.
QList<std::pair<qint64, QByteArray>> ParseUidl(const QByteArray& uidlReply);
bool IsValidUniqueId(const QByteArray& uid);

// The requester's fields keep the mail's bytes, as a peer's do on the chat
// port: the ID that is looked up and added to a list is the one sent.
struct MailedRequest {
    ByteText id, nickName, address, port;
    QString key;
};
bool IsRequestMail(const QByteArray& mail);
// The fields of a request mail (empty when their label is missing).
MailedRequest ParseRequestMail(const QByteArray& mail);

}  // namespace MailCodec
