#pragma once

#include <QString>

#include <functional>

class NoticeService;

// Where the mail side keeps its files: the seen-message lists and the host
// memory. configured: a folder given by the caller (tests); empty: the
// per-user data folder's "Mailbox".
QString MailDataFolder(const QString& configured);

// What the program remembers of each mail host across runs, so that a
// password never goes over the line in clear by surprise:
//
// - OfferedTls: the host offered an encrypted connection once (STLS,
//   STARTTLS, or TLS from the first byte worked). A later dialogue without
//   that offer is refused before the password goes.
// - ClearAllowed: the user let the password go unencrypted to a host that
//   never offered encryption.
//
// One file, "hosts" in the mail folder, one line per fact:
//
//   protocol SP fact SP host LF     protocol: "pop3" | "smtp"
//                                   fact: "tls" | "clear"; host: lower case
//
// Lines that do not read so are skipped; at most MaxEntries are read and
// kept (the file grows only with the hosts the user's own settings name).
// Any thread: every change reads and writes the file under one lock.
class MailHostMemory
{
public:
    static constexpr int MaxEntries = 1000;
    enum class Protocol { Pop3, Smtp };
    enum class Fact { OfferedTls, ClearAllowed };

    explicit MailHostMemory(const QString& folder);

    bool knows(Protocol protocol, Fact fact, const QString& host) const;
    // False when the file could not be written.
    bool remember(Protocol protocol, Fact fact, const QString& host);

    // Whether the password may go to a host that offers no encryption now:
    // never when it offered encryption before (OfferedBefore), nor when the
    // settings require encryption (Required); yes when the user allowed it
    // before; otherwise the user is asked (ask: true for Yes), and a Yes is
    // remembered.
    enum class InClear { Allowed, OfferedBefore, Required, Declined };
    InClear passwordInClear(Protocol protocol, const QString& host, bool requireTls, const std::function<bool()>& ask);

    QString filePath() const { return m_path; }

private:
    QString m_path;
};

// The question before a password goes unencrypted to host (a notice with Yes
// and No): true for Yes. Under Do Not Disturb it becomes a line of the group
// chat, and the answer is No.
bool AskSendInClear(NoticeService& notices, const QString& host);
