#pragma once

// An advertisement server played by a test: it connects to the program's ad
// port on loopback and sends what the test says, byte by byte if need be,
// recording what the program answers. All waiting runs the event loop, so
// the program's side (in the same thread) keeps working meanwhile.

#include "ads/AdRecord.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

#include <memory>

class ScriptedAdServer
{
public:
    ScriptedAdServer()
        : m_socket(std::make_unique<QTcpSocket>())
    {
        QObject::connect(m_socket.get(), &QTcpSocket::readyRead, [this] { m_received += m_socket->readAll(); });
        QObject::connect(m_socket.get(), &QTcpSocket::disconnected, [this] { m_closed = true; });
        QObject::connect(m_socket.get(), &QTcpSocket::errorOccurred, [this](QAbstractSocket::SocketError e) {
            if (e == QAbstractSocket::RemoteHostClosedError || e == QAbstractSocket::ConnectionRefusedError) {
                m_closed = true;
            }
        });
    }

    // from: the local address to connect from (null: the system's choice).
    bool connectTo(const QHostAddress& address, quint16 port = 18233, int ms = 5000, const QHostAddress& from = {})
    {
        if (!from.isNull() && !m_socket->bind(from)) return false;
        m_socket->connectToHost(address, port);
        return QTest::qWaitFor([this] { return m_socket->state() == QAbstractSocket::ConnectedState || m_closed; }, ms)
               && !m_closed;
    }

    void send(const QByteArray& bytes)
    {
        m_socket->write(bytes);
        m_socket->flush();
    }
    // Each byte on its own, with the event loop run between them.
    void sendBytewise(const QByteArray& bytes)
    {
        for (char c : bytes) {
            send(QByteArray(1, c));
            QCoreApplication::processEvents();
        }
    }

    // The 8-byte reply, once it has come; false when none came within ms.
    bool waitForReply(int ms = 5000)
    {
        return QTest::qWaitFor([this] { return m_received.size() >= Ad::ReplySize || m_closed; }, ms)
               && m_received.size() >= Ad::ReplySize;
    }
    bool waitForClose(int ms = 5000)
    {
        return QTest::qWaitFor([this] { return m_closed; }, ms);
    }
    // Runs the event loop for ms and tells whether the connection is still open.
    bool staysOpen(int ms)
    {
        QTest::qWait(ms);
        return !m_closed;
    }

    QByteArray received() const { return m_received; }
    bool closed() const { return m_closed; }
    void close() { m_socket->disconnectFromHost(); }

    // The whole exchange: header, reply, and the record when it is asked for.
    // The reply's stored flag, or nullopt when no reply came.
    std::optional<bool> push(const QHostAddress& address, const QByteArray& name, const QByteArray& record,
                             bool compressed)
    {
        if (!connectTo(address)) return std::nullopt;
        const QByteArray wire = Ad::EncodeRecord(record, compressed);
        send(Ad::BuildHeader(name, compressed ? 1 : 0, qint32(wire.size())));
        if (!waitForReply()) return std::nullopt;
        const std::optional<bool> stored = Ad::ParseReply(m_received.left(Ad::ReplySize));
        if (stored && !*stored) send(wire);
        waitForClose();
        return stored;
    }

private:
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_received;
    bool m_closed = false;
};

// An ad of one colour per quarter of its width, distinguishable by quarter,
// and an address.
inline QByteArray SampleAdImage(int seed = 0)
{
    QByteArray image(Ad::ImageBytes, '\0');
    for (int i = 0; i < 256; ++i) {
        image[3 * i] = char((i * 3 + seed * 40) % 256);
        image[3 * i + 1] = char((i * 5 + seed * 90) % 256);
        image[3 * i + 2] = char((i * 7 + seed * 10) % 256);
    }
    for (int y = 0; y < Ad::Height; ++y) {
        for (int x = 0; x < Ad::Width; ++x) image[Ad::PaletteBytes + y * Ad::Width + x] = char(seed + x / 100);
    }
    return image;
}

inline QByteArray SampleAd(int seed = 0, const QString& address = QStringLiteral("https://example.org/ad"))
{
    return Ad::BuildRecord(address, SampleAdImage(seed));
}
