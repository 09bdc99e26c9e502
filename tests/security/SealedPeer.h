#pragma once

#include "security/IdentityKey.h"
#include "security/SecureLink.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

// Another Parlino program, as far as a chat or alert connection sees it: a socket
// whose messages go through a SecureLink with an identity key of its own.
// It records the messages it takes and every byte that crossed the wire.
class SealedPeer : public QObject
{
public:
    explicit SealedPeer(QString address, QByteArray protocol = "chat",
                        std::shared_ptr<IdentityKey> key = IdentityKey::generate())
        : key(std::move(key))
        , m_protocol(std::move(protocol))
        , m_address(std::move(address))
    {
        link.setWriter([this](QByteArrayView bytes) {
            if (!m_socket) return false;
            sentBytes += bytes.toByteArray();
            if (!writes) return true;
            m_socket->write(bytes.data(), bytes.size());
            m_socket->flush();
            return true;
        });
    }

    void connectTo(const QString& host, quint16 port)
    {
        link.startConnecting(key, m_protocol);
        adopt(new QTcpSocket(this));
        m_socket->bind(QHostAddress(m_address), 0);
        m_socket->connectToHost(host, port);
    }
    // Accepts one connection and greets it (with the offer).
    bool listen(quint16 port)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            adopt(m_server.nextPendingConnection());
            link.startAccepting(key, m_protocol);
            link.sendGreeting("INIT");
        });
        return m_server.listen(QHostAddress(m_address), port);
    }

    void send(const QByteArray& text) { link.send(text); }
    void sendRaw(const QByteArray& bytes)
    {
        m_socket->write(bytes);
        m_socket->flush();
    }
    // Goes away at once, whatever is under way.
    void abort()
    {
        if (m_socket) m_socket->abort();
    }
    // An ordinary close: the end frame, then the close.
    void end(QByteArrayView reason = {})
    {
        link.sendEnd(reason);
        if (m_socket) m_socket->disconnectFromHost();
    }
    bool closed() const { return m_closed; }
    const QString& address() const { return m_address; }

    std::shared_ptr<IdentityKey> key;
    SecureLink link;
    QList<QByteArray> received;
    QByteArray receivedBytes, sentBytes;
    int secured = 0;
    bool failed = false;
    // False: nothing this side writes reaches the socket (a peer that goes silent).
    bool writes = true;

private:
    void adopt(QTcpSocket* socket)
    {
        m_socket = socket;
        m_socket->setParent(this);
        QObject::connect(m_socket, &QIODevice::readyRead, this, [this] {
            // A read at a time, its messages taken before the next: the link
            // holds one message and one read, as a program's does.
            for (;;) {
                const QByteArray bytes = m_socket->read(64 * 1024);
                if (bytes.isEmpty()) break;
                receivedBytes += bytes;
                link.feed(bytes);
                for (;;) {
                    QByteArray m;
                    const SecureLink::Status s = link.next(m);
                    if (s == SecureLink::Status::Message) {
                        received << m;
                    } else if (s == SecureLink::Status::Secured) {
                        ++secured;
                    } else {
                        if (s == SecureLink::Status::Failed) failed = true;
                        break;
                    }
                }
            }
        });
        QObject::connect(m_socket, &QAbstractSocket::disconnected, this, [this] { m_closed = true; });
    }

    QByteArray m_protocol;
    QString m_address;
    QTcpServer m_server;
    QTcpSocket* m_socket = nullptr;
    bool m_closed = false;
};
