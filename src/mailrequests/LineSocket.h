#pragma once

#include "mailrequests/LineReply.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <functional>
#include <memory>

class TlsConnection;

// A blocking TCP connection to a mail server, for worker threads only. It
// sends commands and collects replies with a time limit. Created, used and
// deleted on one thread; deleting it closes the connection.
//
// A reply read gives about t seconds: it takes whatever has arrived, then
// waits up to 50 ms for more (less when bytes come sooner), until the reply
// is complete or the time is up. Everything that arrived with the bytes
// completing the reply is part of it, so further lines of the same network
// segment come back too; later ones stay for the next read.
class CLineSocket
{
public:
    // bindTo: the listen address the connection goes from (null: any).
    explicit CLineSocket(QHostAddress bindTo = QHostAddress());
    ~CLineSocket();
    CLineSocket(const CLineSocket&) = delete;
    CLineSocket& operator=(const CLineSocket&) = delete;

    // A stream socket on any local port, bound to the program's listen
    // address when one is set. False on failure (see LastError).
    bool Create();
    // host is a host name or a dotted IPv4 address. Blocks until connected
    // or failed. Creates the socket first when Create was not called.
    bool Connect(const QString& host, quint16 port);
    // Blocks until every byte is handed to the network. The number of bytes
    // sent, or -1 on failure (see LastError).
    qint64 Send(const QByteArray& bytes);
    // Up to and including the first line end (and the rest of its segment);
    // whatever was collected when the time ran out or the server closed.
    // maxBytes: where a longer reply is cut (see ReplyCut).
    QByteArray ReadReply(int seconds, qsizetype maxBytes = MaxReplyBytes);
    // The same up to and including CR LF "." CR LF.
    QByteArray ReadMultiLineReply(int seconds);
    // The same, continuing a reply whose first bytes were already read (a
    // status line that said a multi-line body follows).
    QByteArray ReadMultiLineReply(int seconds, const QByteArray& alreadyRead, qsizetype maxBytes = MaxReplyBytes);
    void Close();
    bool IsConnected() const { return m_connected; }

    // Turns the connection into a TLS one (at once, or after the server
    // agreed to STLS). The server's certificate must verify against the
    // system's trust store (SSL_CERT_FILE and SSL_CERT_DIR point elsewhere)
    // and name host. False, with LastErrorText saying why, otherwise; the
    // connection is closed then.
    bool StartTls(const QString& host);
    bool IsTls() const { return m_tls != nullptr; }

    // A reply is collected up to this many bytes unless the read names
    // another limit; a longer one ends there, and ReplyCut tells so until the
    // next read.
    static constexpr qsizetype MaxReplyBytes = LineReply::MaxBytes;
    bool ReplyCut() const { return m_reply.cut(); }

    // Asked between polls while a connect or a reply read waits: true ends
    // the wait at once (a connect then fails with EINTR, a read returns what
    // came). Lets a task that is being cancelled leave without waiting out
    // a slow server.
    void setInterrupt(std::function<bool()> interrupted) { m_interrupted = std::move(interrupted); }

    // The error number (errno) of the last failed call; EHOSTUNREACH when a
    // host name could not be resolved. LastErrorText says it in words.
    int LastError() const { return m_lastError; }
    QString LastErrorText() const { return m_lastErrorText; }
    // The error numbers that mean the network itself is down.
    static bool IsNetworkDownError(int error);

private:
    int openSocket();
    QByteArray readUntilComplete(LineReply::Mode mode, int seconds, const QByteArray& alreadyRead = {},
                                 qsizetype maxBytes = MaxReplyBytes);
    void readAvailable();
    void readAvailableTls();
    void setError(int error, const QString& text = QString());

    const QHostAddress m_bindTo;
    int m_fd = -1;
    bool m_connected = false;
    std::unique_ptr<TlsConnection> m_tls;
    std::function<bool()> m_interrupted;
    LineReply::Assembler m_reply;
    int m_lastError = 0;
    QString m_lastErrorText;
};
