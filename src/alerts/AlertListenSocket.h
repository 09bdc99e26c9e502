#pragma once

#include "base/net/ServiceListener.h"

class AlertService;
class QTcpSocket;

// The listener on the alert port: every connection it accepts becomes a
// receiving CAlertSocket in AlertList, which greets the sender with INIT.
// Connections past the port's caps (in all, and from one address) are closed
// at once, before anything is read from them.
class CAlertListenSocket : public ServiceListener
{
    Q_OBJECT
public:
    static constexpr int Backlog = 5;
    static constexpr int MaxConnections = 64;
    static constexpr int MaxPerSource = 4;

    explicit CAlertListenSocket(AlertService& service, QObject* parent = nullptr);

    // Listens on the port at the program's bind address; false when the port
    // is taken (the program runs on without receiving alerts).
    bool Listen(const QHostAddress& address, quint16 port);

    // The accept notification: the socket is the new connection's.
    void OnAccept(QTcpSocket* socket);

private:
    AlertService& m_service;
};
