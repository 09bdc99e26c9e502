#pragma once

// Real mail servers for the tests, each on a loopback address and an
// unprivileged port, with throw-away folders: an SMTP server on aiosmtpd
// (smtp_server.py, which writes every mail into ROOT/<recipient>/, a Maildir)
// and Dovecot's POP3 server over the same Maildirs, its users in a
// passwd-file, optionally with STLS and a self-signed certificate. Every
// process is stopped when its object goes.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <utility>

// Waits until something accepts connections at address:port.
bool WaitForPort(const QString& address, quint16 port, int ms);

// A self-signed certificate for these IP addresses, made with openssl into
// folder as cert.pem and key.pem; false with a reason when it failed.
bool MakeCertificate(const QString& folder, const QStringList& addresses, QString* why);

// The Maildirs that both servers share.
class MailRoot
{
public:
    MailRoot();
    QString path() const { return m_dir.path(); }
    // Puts a message into the user's Maildir ("new"), as a delivery would.
    void deliver(const QString& user, const QByteArray& message, int sequence) const;
    // The messages in the user's Maildir (new and cur), oldest first.
    QList<QByteArray> messages(const QString& user) const;

private:
    QTemporaryDir m_dir;
};

class SmtpTestServer
{
public:
    struct Options {
        QString address;
        quint16 port = 0;
        // StartTls: STARTTLS offered (and required before a mail when
        // requireStartTls); Implicit: TLS from the first byte. Either with a
        // certificate for address made for this run.
        enum class Tls { None, StartTls, Implicit } tls = Tls::None;
        bool requireStartTls = false;
        // Not empty: a log-on as user with password before any mail.
        QString user, password;
    };
    ~SmtpTestServer();
    // False with a reason when aiosmtpd is missing or the server did not come up.
    bool start(const Options& options, const MailRoot& root, QString* why);
    bool start(const QString& address, quint16 port, const MailRoot& root, QString* why)
    {
        Options o;
        o.address = address;
        o.port = port;
        return start(o, root, why);
    }
    QString serverName() const;
    // The certificate that a client of this server must trust (with TLS).
    QString certificateFile() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    Options m_options;
};

class DovecotTestServer
{
public:
    struct Options {
        QString address;
        quint16 port = 0;
        // STLS offered, with a certificate for address made for this run.
        bool tls = false;
        QList<std::pair<QString, QString>> users;  // name, password
    };
    ~DovecotTestServer();
    bool start(const Options& options, const MailRoot& root, QString* why);
    QString serverName() const;
    // The certificate that a client of this server must trust (tls only).
    QString certificateFile() const;
    QByteArray log() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    Options m_options;
};

// Trusts exactly this certificate file for TLS in this process (OpenSSL's
// SSL_CERT_FILE); empty restores the system's store.
void TrustOnly(const QString& certificateFile);
// One file holding these certificates, for a process that must trust several.
bool WriteCertificateBundle(const QString& path, const QStringList& certificateFiles);
