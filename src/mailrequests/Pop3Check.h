#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class CLineSocket;
class ChatConnections;
class LocalAddressService;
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
    // Where the unique IDs already seen are kept; empty: the per-user data
    // folder's "Mailbox" folder.
    QString seenFolder;
    // The time limit of each reply, in seconds.
    int replySeconds = 60;
};

// The four settings a check reads, together under IdentityLock. The account
// is POP3Account or, when that is empty, the ID up to its first "@" (empty
// when it has none).
struct Pop3Settings {
    QString server, password, account, id;
};
Pop3Settings ReadPop3Settings(const UserIdentity& identity);

// Requests queued by mail wait at most this many at once; further request
// mails stay in the mailbox for a later check.
inline constexpr int MaxQueuedRequests = 32;

// One POP3 dialogue: connect, log on (upgrading to TLS first when the server
// offers STLS, or on port 995 from the first byte), find the messages not
// looked at yet (LAST; where the server refuses it, UIDL and the IDs seen by
// earlier checks; else all), fetch each of at most 2048 bytes, queue the
// chat requests found in RequestQueue and delete their mails, QUIT.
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
    // Sends a command; a failed send is reported.
    bool send(const QByteArray& command);
    QByteArray reply();
    Step secure(const QString& host);
    Step logOn();
    Step quit();
    Step takeMessage(qint64 n, bool& fetched, bool& deleted);
    bool queueRequest(const QByteArray& mail);
    void badCode(const QByteArray& reply);

    const MailboxContext& m_context;
    Pop3Settings m_settings;
    bool m_exhaustive;
    Hooks& m_hooks;
    std::unique_ptr<CLineSocket> m_socket;
};
