#include "MailServers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kDovecot = QStringLiteral("/usr/sbin/dovecot");

// Asks politely first, then kills: a process that ignores the request holds up the destructor for
// 10 s, and for at most 5 s more after the kill. One that never started returns at once.
void stop(QProcess& p)
{
    if (p.state() == QProcess::NotRunning) return;
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Dovecot refuses to run mail processes as root: they run as nobody then,
// and the shared folders are open to them.
uint mailUid() { return ::getuid() ? ::getuid() : 65534; }
// Tests the user id, not the group id, so that uid and gid switch to 65534 together.
uint mailGid() { return ::getuid() ? ::getgid() : 65534; }

// Permissions are set after creation because the umask trims the mode of new files and folders,
// but not that of chmod. Without root the mail processes run under the test's own uid, so nothing
// needs opening.
void openUp(const QString& path, bool folder)
{
    if (::getuid() == 0) ::chmod(QFile::encodeName(path).constData(), folder ? 0777 : 0666);
}

}  // namespace

// Each try takes a fresh socket and at most 500 ms. The limit is checked only between tries, so
// the call can overrun ms by about half a second, and with ms 0 it fails without trying. A success
// uses up one connection, which matters to a server that accepts just one.
bool WaitForPort(const QString& address, quint16 port, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QTcpSocket s;
        s.connectToHost(address, port);
        if (s.waitForConnected(500)) return true;
        QThread::msleep(50);
    }
    return false;
}

bool MakeCertificate(const QString& folder, const QStringList& addresses, QString* why)
{
    QStringList names;
    for (const QString& a : addresses) names << QStringLiteral("IP:") + a;
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=Parlino test mail server"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=") + names.join(QLatin1Char(',')), QStringLiteral("-keyout"),
                   folder + QStringLiteral("/key.pem"), QStringLiteral("-out"), folder + QStringLiteral("/cert.pem")});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        *why = QStringLiteral("openssl could not make a certificate: ") + QString::fromLocal8Bit(openssl.readAll());
        return false;
    }
    // The servers of the test may run as another user than the test.
    openUp(folder + QStringLiteral("/key.pem"), false);
    return true;
}

bool WriteCertificateBundle(const QString& path, const QStringList& certificateFiles)
{
    QByteArray bundle;
    for (const QString& f : certificateFiles) {
        QFile file(f);
        if (!file.open(QIODevice::ReadOnly)) return false;
        bundle += file.readAll();
    }
    return writeFile(path, bundle);
}

// QTemporaryDir creates its folder for the owner alone, so nobody could not even enter it.
MailRoot::MailRoot() { openUp(m_dir.path(), true); }

void MailRoot::deliver(const QString& user, const QByteArray& message, int sequence) const
{
    const QString box = m_dir.filePath(user);
    // The empty suffix comes first, so the user's own folder is opened as well as the three that a
    // Maildir needs. Folders that already exist are no obstacle to a second delivery.
    for (const char* sub : {"", "/new", "/cur", "/tmp"}) {
        QDir().mkpath(box + QLatin1String(sub));
        openUp(box + QLatin1String(sub), true);
    }
    // Maildir names sort by delivery time; the sequence keeps the test's order.
    const QString file = box + QStringLiteral("/new/%1.M%2P1.test").arg(1700000000 + sequence).arg(sequence);
    // Sequence 3 gives new/1700000003.M3P1.test. Repeating a sequence for the same user overwrites
    // the earlier message.
    writeFile(file, message);
    openUp(file, false);
}

QList<QByteArray> MailRoot::messages(const QString& user) const
{
    QList<QByteArray> out;
    QStringList files;
    // A POP3 server may move a message from new to cur, so both are read. A user without a Maildir
    // gives an empty list.
    for (const char* sub : {"/new", "/cur"}) {
        const QDir d(m_dir.filePath(user) + QLatin1String(sub));
        for (const QString& f : d.entryList(QDir::Files)) files << d.filePath(f);
    }
    // Compares bare names, since full paths would put everything in cur ahead of new. The names
    // from deliver start with ten digits, so text order is also number order.
    std::sort(files.begin(), files.end(),
              [](const QString& a, const QString& b) { return QFileInfo(a).fileName() < QFileInfo(b).fileName(); });
    for (const QString& f : files) {
        QFile file(f);
        if (file.open(QIODevice::ReadOnly)) out << file.readAll();
    }
    return out;
}

SmtpTestServer::~SmtpTestServer() { stop(m_process); }

bool SmtpTestServer::start(const Options& options, const MailRoot& root, QString* why)
{
    QProcess probe;
    probe.start(kPython, {QStringLiteral("-c"), QStringLiteral("import aiosmtpd")});
    if (!probe.waitForFinished(20000) || probe.exitCode() != 0) {
        *why = QStringLiteral("aiosmtpd (python3-aiosmtpd) is not installed");
        return false;
    }
    m_options = options;
    QStringList args{qEnvironmentVariable("PARLINO_SOURCE_DIR") + QStringLiteral("/tests/mailrequests/smtp_server.py"),
                     QStringLiteral("--listen"), serverName(), QStringLiteral("--root"), root.path()};
    if (options.tls != Options::Tls::None) {
        if (!MakeCertificate(m_dir.path(), {options.address}, why)) return false;
        args << QStringLiteral("--cert") << certificateFile() << QStringLiteral("--key")
             << m_dir.filePath(QStringLiteral("key.pem"));
        if (options.tls == Options::Tls::Implicit) args << QStringLiteral("--implicit-tls");
        if (options.requireStartTls) args << QStringLiteral("--require-starttls");
    }
    if (!options.user.isEmpty()) args << QStringLiteral("--auth") << options.user + QLatin1Char(':') + options.password;
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(kPython, args);
    if (!m_process.waitForStarted(10000) || !WaitForPort(options.address, options.port, 20000)) {
        *why = QStringLiteral("the SMTP server did not come up");
        return false;
    }
    return true;
}

QString SmtpTestServer::serverName() const
{
    return QStringLiteral("%1:%2").arg(m_options.address).arg(m_options.port);
}

QString SmtpTestServer::certificateFile() const { return m_dir.filePath(QStringLiteral("cert.pem")); }

// The process ends here, before m_dir is destroyed and its files are removed.
DovecotTestServer::~DovecotTestServer() { stop(m_process); }

bool DovecotTestServer::start(const Options& options, const MailRoot& root, QString* why)
{
    if (!QFileInfo::exists(kDovecot)) {
        *why = QStringLiteral("Dovecot (dovecot-pop3d) is not installed");
        return false;
    }
    m_options = options;
    const QString d = m_dir.path();
    openUp(d, true);
    for (const char* sub : {"/run", "/state", "/home"}) QDir().mkpath(d + QLatin1String(sub));
    QByteArray users;
    for (const auto& [name, password] : options.users) users += name.toUtf8() + ":{PLAIN}" + password.toUtf8() + "\n";
    writeFile(d + QStringLiteral("/passwd"), users);
    openUp(d + QStringLiteral("/home"), true);

    QByteArray ssl = "ssl = no\n";
    if (options.tls) {
        if (!MakeCertificate(d, {options.address}, why)) return false;
        ssl = "ssl = yes\nssl_cert = <" + certificateFile().toUtf8() + "\nssl_key = <" + d.toUtf8() + "/key.pem\n";
    }
    const QByteArray conf =
        "base_dir = " + d.toUtf8() + "/run\n" + "state_dir = " + d.toUtf8() + "/state\n" + "log_path = " + d.toUtf8()
        + "/dovecot.log\n"
        + "protocols = pop3\n"
          "listen = "
        + options.address.toUtf8() + "\n" + ssl
        + "disable_plaintext_auth = no\n"
          "auth_mechanisms = plain\n"
          "mail_location = maildir:"
        + root.path().toUtf8() + "/%u\n"
        + "pop3_uidl_format = %08Xu%08Xv\n"
          "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
        + d.toUtf8() + "/passwd\n}\n" + "userdb {\n  driver = static\n  args = uid=" + QByteArray::number(mailUid())
        + " gid=" + QByteArray::number(mailGid()) + " home=" + d.toUtf8() + "/home/%u\n}\n"
        + "service pop3-login {\n  inet_listener pop3 {\n    port = " + QByteArray::number(options.port)
        + "\n  }\n  inet_listener pop3s {\n    port = 0\n  }\n}\n"
          "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n"
          "  inet_listener imaps {\n    port = 0\n  }\n}\n";
    writeFile(d + QStringLiteral("/dovecot.conf"), conf);
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.start(kDovecot, {QStringLiteral("-F"), QStringLiteral("-c"), d + QStringLiteral("/dovecot.conf")});
    if (!m_process.waitForStarted(10000) || !WaitForPort(options.address, options.port, 20000)) {
        *why = QStringLiteral("Dovecot did not come up: ") + QString::fromLocal8Bit(log());
        return false;
    }
    return true;
}

QString DovecotTestServer::serverName() const
{
    return QStringLiteral("%1:%2").arg(m_options.address).arg(m_options.port);
}

QString DovecotTestServer::certificateFile() const { return m_dir.filePath(QStringLiteral("cert.pem")); }

QByteArray DovecotTestServer::log() const
{
    QFile f(m_dir.filePath(QStringLiteral("dovecot.log")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An empty name removes both variables and does not bring back values they had before. OpenSSL
// consults them when it loads its default paths, so call this before the client sets up TLS.
void TrustOnly(const QString& certificateFile)
{
    if (certificateFile.isEmpty()) {
        qunsetenv("SSL_CERT_FILE");
        qunsetenv("SSL_CERT_DIR");
    } else {
        qputenv("SSL_CERT_FILE", QFile::encodeName(certificateFile));
        // No folder of other certificates besides it.
        qputenv("SSL_CERT_DIR", QFile::encodeName(QFileInfo(certificateFile).absolutePath() + "/none"));
    }
}
