#pragma once

#include "mailrequests/MailCodec.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <memory>

class CLineSocket;
class MailHostMemory;

// How a request mail reaches the SMTP server, from the "Send Requests"
// settings:
//
// - Plain: no account, no STARTTLS asked for, any port but 465 and 587: the
//   classic dialogue (HELO, MAIL, RCPT, DATA, QUIT), byte for byte.
// - StartTlsIfOffered: an account on such a port: EHLO, STARTTLS when the
//   server offers it, EHLO again, AUTH; without the offer the password goes
//   in clear only as the host memory and the user allow.
// - StartTls: port 587, "Use STARTTLS", or encryption required always: as
//   above, but a server that does not take STARTTLS gets nothing more.
// - Tls: port 465, TLS from the first byte.
enum class SmtpSecurity { Plain, StartTlsIfOffered, StartTls, Tls };

struct SmtpSettings {
    QString server;  // SMTPServerName: host[:port]
    QString account, password;
    bool startTls = false;    // "Use STARTTLS"
    bool requireTls = false;  // encryption for every mail host
};
SmtpSecurity SecurityFor(const SmtpSettings& settings, quint16 port);

// One SMTP dialogue that mails one request, on a worker thread. It tells
// the user of every failure through its hooks; success is the caller's to
// tell. The certificate of a TLS server is checked against the system's
// trust store and the host name before anything is sent over it.
class SmtpDialogue
{
public:
    class Hooks
    {
    public:
        virtual ~Hooks() = default;
        // Tested after the connection and after every send and reply; true
        // ends the dialogue at once, without a message.
        virtual bool cancelled() = 0;
        virtual void notice(const QString& text, const QString& caption) = 0;
        // A connect or a send failed with this error number.
        virtual void socketFailed(int error) = 0;
        // Asked once per host before a password goes over the line unencrypted.
        virtual bool askSendInClear(const QString& host) = 0;
        // The listen address the connection goes from (null: any).
        virtual QHostAddress bindAddress() const { return {}; }
        // The mail is about to be sent, and (after that) was not accepted.
        virtual void mailGoing() {}
        virtual void mailRefused() {}
    };

    struct Mail {
        QString from, to;
        QByteArray text;  // the request mail, ending with the dot line
    };

    enum class End { Sent, Stopped, Failed };

    // clientName: this machine's name for HELO and EHLO (HeloName). Only
    // the plain dialogue to a server setting without a port names the server
    // instead, as it always did.
    SmtpDialogue(const SmtpSettings& settings, MailHostMemory& hosts, Hooks& hooks, int replySeconds,
                 QString clientName);
    ~SmtpDialogue();
    SmtpDialogue(const SmtpDialogue&) = delete;
    SmtpDialogue& operator=(const SmtpDialogue&) = delete;

    End run(const Mail& mail);

private:
    enum class Step { Ok, Stop, Fail };
    // A failure told to the user once the connection is closed.
    void tell(const QString& text);
    void socketFailed();
    Step sendCommand(const QByteArray& command);
    // One reply: a single read in the plain dialogue, every line of a
    // multi-line reply otherwise (all within the reply time limit).
    QByteArray readReply();
    // Sends command (none: only reads), and wants the code back.
    Step exchange(const QByteArray& command, int code, QByteArray* reply = nullptr);
    Step badCode(const QByteArray& reply);
    Step secureFailed(const QString& why);
    Step ehlo();
    Step startTls();
    Step passwordMayGoInClear();
    Step logOn();
    Step logOnRefused(const QByteArray& reply);

    SmtpSettings m_settings;
    MailCodec::ServerName m_server;
    SmtpSecurity m_security;
    MailHostMemory& m_hosts;
    Hooks& m_hooks;
    int m_replySeconds;
    QString m_clientName;
    std::unique_ptr<CLineSocket> m_socket;
    MailCodec::SmtpExtensions m_extensions;
};
