#pragma once

#include <QHostAddress>

#include <cstdint>
#include <span>

// The socket the worker sends directory requests from: the reply socket
// itself when it is open (borrowed: a marked request is answered at the port
// it came from, which behind a router is the only one the answer can reach,
// and a plain one at UDP 18231 of the sender's address, which it is too), or
// else a short-lived one of its own, bound to the --listen-address when one is
// given (the reply then reaches this instance) and left to the system
// otherwise.
//
// Plain POSIX rather than QUdpSocket: the worker thread has no Qt event loop,
// and sending needs none. A datagram sent on the reply socket's descriptor
// from this thread leaves the socket's own reading on the UI thread alone.
class DirectorySendSocket
{
public:
    // bindAddress null (or not IPv4): any local address and port.
    explicit DirectorySendSocket(const QHostAddress& bindAddress);
    // Sends on `descriptor`, which it does not close.
    static DirectorySendSocket borrowing(int descriptor);
    ~DirectorySendSocket();
    DirectorySendSocket(const DirectorySendSocket&) = delete;
    DirectorySendSocket& operator=(const DirectorySendSocket&) = delete;
    DirectorySendSocket(DirectorySendSocket&& other) noexcept;

    bool isOpen() const { return m_fd >= 0; }
    // One datagram to address:port (IPv4, host byte order); false when it
    // could not be sent.
    bool sendTo(std::span<const std::uint8_t> datagram, quint32 address, quint16 port);

private:
    DirectorySendSocket() = default;
    int m_fd = -1;
    bool m_owned = true;
};
