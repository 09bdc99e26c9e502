#pragma once

#include "chat/PeerInfo.h"

#include <QObject>

#include <memory>

// One chat connection to a peer. (The chat engine completes this class: the
// socket, the handshake and the message handling.)
class CChatSocket : public QObject
{
    Q_OBJECT
public:
    explicit CChatSocket(QObject* parent = nullptr);
    ~CChatSocket() override;

    CPeerInfo* GetPeer() const { return m_peer.get(); }
    // Takes ownership.
    void SetPeer(CPeerInfo* peer) { m_peer.reset(peer); }

private:
    std::unique_ptr<CPeerInfo> m_peer;
};
