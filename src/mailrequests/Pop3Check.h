#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class CLineSocket;
class ChatConnections;
class LocalAddressService;
class MailHostMemory;
class NoticeService;
class UserIdentity;
struct CachedFlags;

// What both mailbox readers (the poller and the manual check) work with.
struct MailboxContext {
    UserIdentity& identity;
    CachedFlags& flags;
    NoticeService& notices;
    // This machine's address (the mailbox is read only while the network is
    // up) and the listen address the connections go from.
    LocalAddressService& localAddress;
    ChatConnections& connections;
    // Where the unique IDs already seen and the mail hosts' memory are kept
    // (MailDataFolder: empty is the per-user data folder's "Mailbox").
    QString mailFolder;
    // The time limit of each reply, in seconds.
    int replySeconds = 60;
};

// The settings a check reads, together under IdentityLock. The account is
// POP3Account or, when that is empty, the ID up to its first "@" (empty when
// it has none). requireTls: the password never goes unencrypted.
struct Pop3Settings {
    QString server, password, account, id;
    bool requireTls = false;
};
Pop3Settings ReadPop3Settings(const UserIdentity& identity);

// Requests queued by mail wait at most this many at once; further request
// mails stay in the mailbox for a later check.
inline constexpr int MaxQueuedRequests = 32;
// A UIDL list is read up to this size (about 400,000 messages); a longer one
// counts as none, and every message is looked at.
inline constexpr qsizetype MaxUidlBytes = qsizetype(32) << 20;

// One POP3 dialogue: connect, log on (upgrading to TLS first when the server
// offers STLS, or on port 995 from the first byte), find the messages not
// looked at yet (LAST; where the server refuses it, UIDL and the IDs seen by
// earlier checks; else all), fetch each of at most 2048 bytes, queue the
// chat requests found in RequestQueue and delete their mails, QUIT.
//
// The password never goes in clear by surprise: to a host that offered TLS
// once (MailHostMemory) and offers none now, it does not go at all; to a host
// that never offered it, only once the user agreed (asked once per host), and
// never when the settings require encryption.
//
// With UIDL, a message counts as seen (and is passed over from then on) once
// it was looked at: fetched whole, or too big to be a request. A request mail
// kept because RequestQueue is full, and a fetch that did not come whole
// within the time limit, are looked at again by the next check.
//
// The two readers differ in their messages and in when they stop; they say
// so by implementing the hooks. Runs on a worker thread; the socket lives
// for one run.
class Pop3Check
{
public:
    class Hooks
    {
    public:
        virtual ~Hooks() = default;
        // Tested after the connection is made and after each reply; true
        // ends the check at once, without QUIT and without a message.
        // inMessages: the reply belongs to a message (LIST, RETR, DELE).
        virtual bool abortNow(bool inMessages) = 0;
        // Asked while the socket waits for the server: true gives up the wait.
        virtual bool interruptWait() = 0;
        // Tested before each message; true goes on to QUIT and ends.
        virtual bool stopBeforeMessage() = 0;
        // A notice for the user (ShowNotice unless the reader is stopping).
        virtual void notice(const QString& text, const QString& caption) = 0;
        virtual void connectFailed(const QString& server) = 0;
        // USER (password false) or PASS refused.
        virtual void logOnRefused(const QString& server, const QString& account, bool password) = 0;
        // A setting holds a line break or NUL; what names it.
        virtual void valueRefused(const QString& what) = 0;
        // The TLS upgrade or the certificate check failed: nothing was sent.
        virtual void secureFailed(const QString& server, const QString& why) = 0;
        // The account and password were held back from a connection without
        // encryption (text says why); asked: the user said No just now.
        virtual void passwordWithheld(const QString& text, bool asked) = 0;
        // Asked once per host before the password goes unencrypted: true lets it go.
        virtual bool askSendInClear(const QString& host) = 0;
        virtual void beforeMessages() {}
        // QUIT is about to be sent.
        virtual void quitting() {}
        virtual void requestQueued() {}
        // Whether QUIT follows a refused password (the manual check) or the
        // check ends at once (the poller).
        virtual bool quitAfterPasswordRefused() const = 0;
    };

    enum class End {
        Completed,  // QUIT answered positively
        Stopped,    // abortNow or stopBeforeMessage
        Failed,     // a message told the user why
    };

    Pop3Check(const MailboxContext& context, const Pop3Settings& settings, bool exhaustive, Hooks& hooks);
    ~Pop3Check();
    Pop3Check(const Pop3Check&) = delete;
    Pop3Check& operator=(const Pop3Check&) = delete;

    End run();

private:
    enum class Step { Ok, Stop, Fail };
    // What the memory of seen messages makes of a message after its turn.
    enum class Looked { Seen, Again, Deleted };
    // Sends a command; a failed send is reported.
    bool send(const QByteArray& command);
    QByteArray reply();
    Step secure(const QString& host);
    Step passwordMayGoInClear(const QString& host);
    Step logOn();
    Step quit();
    Step takeMessage(qint64 n, Looked& looked);
    bool queueRequest(const QByteArray& mail);
    void badCode(const QByteArray& reply);

    const MailboxContext& m_context;
    Pop3Settings m_settings;
    bool m_exhaustive;
    Hooks& m_hooks;
    std::unique_ptr<CLineSocket> m_socket;
    std::unique_ptr<MailHostMemory> m_hosts;
};
