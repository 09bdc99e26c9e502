#pragma once

#include <QTcpServer>

// A TCP listener on one of the program's fixed ports, bound to the listen
// address (all IPv4 addresses unless --listen-address names one). A port that
// is taken leaves the listener silent: the program runs on without that service.
// Until a service's own listener replaces it, connections are accepted and
// closed at once, so a peer learns promptly that nothing answers there.
class PortListener : public QTcpServer
{
    Q_OBJECT
public:
    explicit PortListener(quint16 port, QObject* parent = nullptr);
    bool isBound() const { return isListening(); }

protected:
    void incomingConnection(qintptr socketDescriptor) override;
};

// Listens on port at the program's bind address; false when the port is taken.
bool ListenOnServicePort(QTcpServer& server, quint16 port);
