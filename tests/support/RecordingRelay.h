#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

// A man in the middle on loopback: it accepts connections on its own address
// and port, opens one to the target for each, and passes the bytes both
// ways, recording everything that went through. With stripOffer set it
// takes the offer of sealing off the target's greeting ("INIT @Key: pk2:..."
// becomes "INIT"), as somebody on the way who wants the plain protocol would.
class RecordingRelay : public QObject
{
public:
    RecordingRelay(QString address, QString target, quint16 port)
        : m_address(std::move(address))
        , m_target(std::move(target))
        , m_port(port)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* caller = m_server.nextPendingConnection()) adopt(caller);
        });
    }

    bool listen() { return m_server.listen(QHostAddress(m_address), m_port); }
    const QString& address() const { return m_address; }

    bool stripOffer = false;
    // What the caller sent on (to the target), and what the target sent back.
    QByteArray toTarget, fromTarget;
    int connections = 0;

private:
    struct Pair {
        QTcpSocket* caller = nullptr;
        QTcpSocket* target = nullptr;
        QByteArray waiting;         // from the caller, before the target connected
        bool greetingDone = false;  // the target's first message has passed
        QByteArray greeting;        // the target's first message, while it comes in
    };

    void adopt(QTcpSocket* caller)
    {
        ++connections;
        auto pair = std::make_shared<Pair>();
        pair->caller = caller;
        caller->setParent(this);
        pair->target = new QTcpSocket(this);
        pair->target->bind(QHostAddress(m_address), 0);
        QObject::connect(pair->target, &QAbstractSocket::connected, this,
                         [pair] { pair->target->write(std::exchange(pair->waiting, {})); });
        QObject::connect(caller, &QIODevice::readyRead, this, [this, pair] {
            const QByteArray bytes = pair->caller->readAll();
            toTarget += bytes;
            if (pair->target->state() == QAbstractSocket::ConnectedState) {
                pair->target->write(bytes);
            } else {
                pair->waiting += bytes;
            }
        });
        QObject::connect(pair->target, &QIODevice::readyRead, this, [this, pair] { fromTargetTo(*pair); });
        // Either side's close closes the other, once what it sent has passed.
        QObject::connect(caller, &QAbstractSocket::disconnected, this, [pair] { pair->target->disconnectFromHost(); });
        QObject::connect(pair->target, &QAbstractSocket::disconnected, this,
                         [pair] { pair->caller->disconnectFromHost(); });
        pair->target->connectToHost(m_target, m_port);
    }

    void fromTargetTo(Pair& pair)
    {
        QByteArray bytes = pair.target->readAll();
        if (!pair.greetingDone) {
            pair.greeting += bytes;
            const qsizetype nul = pair.greeting.indexOf('\0');
            if (nul < 0) return;
            QByteArray first = pair.greeting.first(nul);
            bytes = pair.greeting.sliced(nul + 1);
            pair.greetingDone = true;
            if (stripOffer && first.startsWith("INIT ")) first = "INIT";
            bytes.prepend(first + '\0');
        }
        fromTarget += bytes;
        pair.caller->write(bytes);
    }

    QString m_address, m_target;
    quint16 m_port;
    QTcpServer m_server;
};
