#pragma once

#include <QHostAddress>

#include <cstdint>
#include <span>

// A short-lived UDP socket that sends directory requests. Replies never come
// back to it: the server answers at UDP 18231 of the sender's address, so the
// socket binds to the --listen-address when one is given (the reply then
// reaches this instance's reply socket) and lets the system choose otherwise.
//
// Plain POSIX rather than QUdpSocket: the worker thread has no Qt event loop,
// and this socket needs none.
class DirectorySendSocket
{
public:
    // bindAddress null (or not IPv4): any local address and port.
    explicit DirectorySendSocket(const QHostAddress& bindAddress);
    ~DirectorySendSocket();
    DirectorySendSocket(const DirectorySendSocket&) = delete;
    DirectorySendSocket& operator=(const DirectorySendSocket&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // One datagram to address:port (IPv4, host byte order); false when it
    // could not be sent.
    bool sendTo(std::span<const std::uint8_t> datagram, quint32 address, quint16 port);

private:
    int m_fd = -1;
};
