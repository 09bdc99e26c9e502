#include "base/DetachedSocket.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTimer>

void CloseDetachedSocket(QTcpSocket* socket)
{
    socket->setParent(QCoreApplication::instance());
    // Sends may wait for the event loop; what the system takes now goes at
    // once, so a close at exit, when no loop runs any more, still says its
    // last word.
    if (socket->state() == QAbstractSocket::ConnectedState) socket->flush();
    if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() > 0) {
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(DetachedSocket::LingerMs, socket, [socket] {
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
