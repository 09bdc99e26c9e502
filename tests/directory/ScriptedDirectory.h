#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUdpSocket>

#include <functional>
#include <initializer_list>

// A directory server played by the test: a UDP socket on a loopback address
// that records every datagram and answers from a script, to UDP 18231 of the
// sender's address as the real server does.
class ScriptedDirectory : public QObject
{
    Q_OBJECT
public:
    struct Datagram {
        QByteArray bytes;
        QHostAddress from;
        qint64 atMs = 0;  // since the server was created
        quint16 fromPort = 0;
        char opcode() const { return bytes.size() > 4 ? bytes[4] : 0; }
        QByteArray key() const;  // the first text after the opcode
    };

    explicit ScriptedDirectory(const char* address, quint16 port = 18236);
    bool bound() const { return m_socket.state() == QAbstractSocket::BoundState; }
    QHostAddress address() const { return m_socket.localAddress(); }

    // Called for every datagram as it arrives (after it is recorded).
    std::function<void(const Datagram&)> onDatagram;
    QList<Datagram> received;

    // The requests with this opcode (and key, when given), in arrival order.
    QList<Datagram> with(char opcode, const QByteArray& key = QByteArray()) const;
    // Sends a framed datagram to UDP 18231 of to (or another port), from this
    // server's address.
    void send(const QByteArray& datagram, const QHostAddress& to, quint16 port = 18231);
    // Answers a request with the opcode and fields given.
    void answer(const Datagram& request, char opcode, std::initializer_list<QByteArray> fields);

    // Each datagram as its opcode and key text ("?Ann"; a 0x01 shows as "|").
    static QStringList keys(const QList<Datagram>& list);
    // Opcode and NUL-ended fields, framed with the checksum.
    static QByteArray frame(char opcode, std::initializer_list<QByteArray> fields);

private:
    void read();
    QUdpSocket m_socket;
    QElapsedTimer m_clock;
};
