#pragma once

#include <QString>

// What the TLS module (parlino-tls, OpenSSL) offers: the client side of a
// TLS connection over a connected, non-blocking socket that the caller owns
// and waits on. The steps answer as OpenSSL's do, so the caller polls the
// socket for what a step wants and tries again.
class TlsConnection
{
public:
    // SystemFailed: the socket call under it failed (errno says how).
    enum class Status { Done, WantRead, WantWrite, Closed, SystemFailed, Failed };

    // Deleting it frees the session without a close_notify; the socket stays.
    virtual ~TlsConnection() = default;

    virtual Status handshake() = 0;
    // Why the handshake failed: the certificate check's verdict, else the
    // library's errors; empty when neither says.
    virtual QString handshakeError() = 0;
    // *count: the bytes written or read when Done.
    virtual Status write(const char* data, int size, int* count) = 0;
    virtual Status read(char* buffer, int size, int* count) = 0;
    // The library's errors queued on this thread, in words (and cleared).
    virtual QString errors() = 0;
};

namespace TlsModule {
inline constexpr char Name[] = "parlino-tls";
// TlsConnection* parlino_tls_client(int fd, const QString& host, QString* error):
// a connection that verifies the server's certificate against the system's
// trust store and host (a host name or an address literal), TLS 1.2 at
// least; null with *error saying why when it cannot be set up. Owned by the
// caller; any thread, one connection per thread at a time.
inline constexpr char Entry[] = "parlino_tls_client";
using ClientFunction = TlsConnection* (*)(int fd, const QString& host, QString* error);
}  // namespace TlsModule
