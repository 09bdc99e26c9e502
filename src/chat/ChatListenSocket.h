#pragma once

#include "chat/ChatSocket.h"

#include <memory>

class ServiceListener;
class QHostAddress;
class QTcpSocket;

// The program's one chat listener and the hub of the group chat: it accepts
// connections on the chat port (each starts its handshake with INIT from
// PendingList), sends the group view's lines to every group member, and
// keeps the group chat log. It is in none of the connection lists; the group
// chat view holds it as its connection.
class CChatListenSocket : public CChatSocket
{
    Q_OBJECT
public:
    static constexpr int Backlog = 5;
    // Connections of the chat port alive at once, in all and from one address.
    static constexpr int MaxConnections = 256;
    static constexpr int MaxPerSource = 32;

    explicit CChatListenSocket(ChatEngine& engine);
    ~CChatListenSocket() override;

    // Listens on the port at the program's bind address; false when the port
    // is taken (the program runs on without chats).
    bool Listen(const QHostAddress& address, quint16 port);
    ServiceListener* server() const { return m_server.get(); }

    // To every group member, in list order.
    void SendChat(const QString& text) override;
    // The first view only; it opens the group chat log.
    void SetView(ChatViewApi* view) override;
    void OpenLog(const std::optional<QString>& name = std::nullopt) override;
    // The logs of earlier runs are being deleted: this run's group log, opened
    // already, starts again as a new file.
    void RestartGroupLog() { RestartLogFile(true); }
    void Destroy() override;

    // The accept notification, for each connection the listener let in.
    virtual void OnAccept(QTcpSocket* socket);

private:
    std::unique_ptr<ServiceListener> m_server;
    bool m_viewAttached = false;
};
