#include "base/net/PeerSocket.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTimer>

bool ConnectToPeer(QTcpSocket* socket, const QHostAddress& listen, const QString& address, int port)
{
    if (port < 1 || port > 65535) return false;
    if (!listen.isNull()) socket->bind(listen, 0);
    socket->connectToHost(address, static_cast<quint16>(port), QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
    return true;
}

bool WriteToPeer(QTcpSocket* socket, QByteArrayView bytes, bool flush)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) return false;
    const bool queued = socket->write(bytes.data(), bytes.size()) == bytes.size();
    if (flush) socket->flush();
    return queued;
}

void SendWithoutDelay(QTcpSocket* socket)
{
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (socket->state() == QAbstractSocket::ConnectedState) return;
    QObject::connect(socket, &QAbstractSocket::connected, socket,
                     [socket] { socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
}

void CloseDetachedSocket(QTcpSocket* socket)
{
    socket->setParent(QCoreApplication::instance());
    // Sends may wait for the event loop; what the system takes now goes at
    // once, so a close at exit, when no loop runs any more, still says its
    // last word.
    if (socket->state() == QAbstractSocket::ConnectedState) socket->flush();
    if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() > 0) {
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(PeerSocket::LingerMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        socket->disconnectFromHost();
        return;
    }
    if (socket->state() == QAbstractSocket::ConnectedState) {
        socket->disconnectFromHost();
    } else {
        socket->abort();
    }
    socket->deleteLater();
}
