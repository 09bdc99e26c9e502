// The TLS module: OpenSSL for the mail client. Kept out of the program so
// that libssl and libcrypto are loaded at the first secure mail connection,
// not at every start.
#include "base/modules/TlsModule.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <QHostAddress>

namespace {

// Takes the errors of the calling thread's OpenSSL queue, oldest first, joined with "; ". Reading
// empties the queue, so a second call straight after returns an empty string.
QString queuedErrors()
{
    QString text;
    while (const unsigned long e = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(e, buffer, sizeof buffer);
        if (!text.isEmpty()) text += QStringLiteral("; ");
        text += QString::fromLatin1(buffer);
    }
    return text;
}

// One client session with a context of its own. setUp must succeed before any other method is
// called, since they use m_ssl unchecked; then handshake is repeated until Done, and write and
// read follow.
class OpenSslConnection final : public TlsConnection
{
public:
    ~OpenSslConnection() override
    {
        // Either pointer may be null when setUp gave up part way. The descriptor stays open,
        // because SSL_set_fd doesn't hand over its ownership.
        if (m_ssl) SSL_free(m_ssl);
        if (m_context) SSL_CTX_free(m_context);
    }

    bool setUp(int fd, const QString& host, QString* error)
    {
        // Leftovers from earlier OpenSSL calls on this thread would otherwise show up in *error.
        ERR_clear_error();
        m_context = SSL_CTX_new(TLS_client_method());
        if (!m_context) return failed(error);
        SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
        // The system's trust store; the usual environment variables may name another.
        if (SSL_CTX_set_default_verify_paths(m_context) != 1) return failed(error);
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
        m_ssl = SSL_new(m_context);
        if (!m_ssl) return failed(error);
        const QByteArray name = host.trimmed().toLocal8Bit();
        const QHostAddress literal(host.trimmed());
        X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
        // An address literal is matched against the certificate's IP entries, and a name against
        // its host names. Only a name is also sent to the server as SNI, which doesn't allow
        // address literals.
        if (!literal.isNull()) {
            X509_VERIFY_PARAM_set1_ip_asc(param, name.constData());
        } else {
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            X509_VERIFY_PARAM_set1_host(param, name.constData(), 0);
            SSL_set_tlsext_host_name(m_ssl, name.constData());
        }
        SSL_set_fd(m_ssl, fd);
        return true;
    }

    Status handshake() override { return status(SSL_connect(m_ssl), nullptr); }

    QString handshakeError() override
    {
        const long verify = SSL_get_verify_result(m_ssl);
        return verify != X509_V_OK ? QString::fromLatin1(X509_verify_cert_error_string(verify)) : queuedErrors();
    }

    // Partial writes aren't enabled, so Done means that all size bytes were taken. After WantRead
    // or WantWrite the call must be repeated with the same data pointer and size.
    Status write(const char* data, int size, int* count) override
    {
        return status(SSL_write(m_ssl, data, size), count);
    }

    Status read(char* buffer, int size, int* count) override { return status(SSL_read(m_ssl, buffer, size), count); }

    QString errors() override { return queuedErrors(); }

private:
    bool failed(QString* error)
    {
        if (error) *error = queuedErrors();
        return false;
    }

    // Maps an OpenSSL return value to a Status; a positive r is the byte count, which handshake
    // drops by passing a null count. A write can answer WantRead and a read WantWrite, because TLS
    // exchanges messages of its own, so the caller must poll for what the status says and not for
    // the direction it called.
    Status status(int r, int* count)
    {
        if (r > 0) {
            if (count) *count = r;
            return Status::Done;
        }
        switch (SSL_get_error(m_ssl, r)) {
        case SSL_ERROR_WANT_READ:
            return Status::WantRead;
        case SSL_ERROR_WANT_WRITE:
            return Status::WantWrite;
        case SSL_ERROR_ZERO_RETURN:
            return Status::Closed;
        case SSL_ERROR_SYSCALL:
            return Status::SystemFailed;
        default:
            return Status::Failed;
        }
    }

    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
};

}  // namespace

extern "C" Q_DECL_EXPORT TlsConnection* parlino_tls_client(int fd, const QString& host, QString* error)
{
    auto* connection = new OpenSslConnection;
    if (connection->setUp(fd, host, error)) return connection;
    delete connection;
    return nullptr;
}
