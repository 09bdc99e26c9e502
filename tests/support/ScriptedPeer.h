#pragma once

#include "base/wire/NulFramer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

// The INFO a peer sends: name token, nick name, its address, "TRUE"/"FALSE".
inline QByteArray InfoText(const QString& token, const QString& nick, const QString& address, const char* isPrivate)
{
    return QStringLiteral("INFO @Name: %1 (%2)\n@Address: %3:18234\n@Key: NotYet\n@Private: %4")
        .arg(token, nick, address, QLatin1String(isPrivate))
        .toUtf8();
}

// The other end of a chat connection, driven by a test: a plain socket that
// speaks NUL-framed messages and records what it receives. It either
// connects to the program (a requester) or accepts the program's connection
// (a contact the program asks, or the sender of a mailed request).
class ScriptedPeer : public QObject
{
public:
    explicit ScriptedPeer(QString address)
        : m_address(std::move(address))
    {
    }

    void connectTo(const QString& host, quint16 port)
    {
        adopt(new QTcpSocket(this));
        m_socket->bind(QHostAddress(m_address), 0);
        m_socket->connectToHost(host, port);
    }

    // Accepts one connection on the port; sends INIT at once when asked to.
    bool listen(quint16 port, bool sendInit = true)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this, sendInit] {
            adopt(m_server.nextPendingConnection());
            if (sendInit) send("INIT");
        });
        return m_server.listen(QHostAddress(m_address), port);
    }

    QTcpSocket* socket() const { return m_socket; }
    bool connected() const { return m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }
    bool closed() const { return m_closed; }
    const QString& address() const { return m_address; }

    void send(QByteArray text)
    {
        text.append('\0');
        sendRaw(text);
    }
    void sendRaw(const QByteArray& bytes)
    {
        m_socket->write(bytes);
        m_socket->flush();
    }
    void close()
    {
        if (m_socket) m_socket->disconnectFromHost();
    }

    QList<QByteArray> received;
    // The whole first message when it carried more than its command word.
    QByteArray greeting;

private:
    void adopt(QTcpSocket* socket)
    {
        m_socket = socket;
        m_socket->setParent(this);
        QObject::connect(m_socket, &QIODevice::readyRead, this, [this] {
            m_framer.feed(m_socket->readAll());
            QByteArray message;
            while (m_framer.next(message) == NulFramer::Status::Message) {
                // A program of the plain protocol reads the greeting's first
                // word only: an offer of sealing behind "INIT" is kept apart.
                if (received.isEmpty() && message.startsWith("INIT ")) {
                    greeting = message;
                    message.truncate(4);
                }
                received << message;
            }
        });
        QObject::connect(m_socket, &QAbstractSocket::disconnected, this, [this] { m_closed = true; });
    }

    QString m_address;
    QTcpServer m_server;
    QTcpSocket* m_socket = nullptr;
    NulFramer m_framer;
    bool m_closed = false;
};
