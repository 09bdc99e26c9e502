#include "directory/SendSocket.h"

#include "directory/ServerAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

DirectorySendSocket::DirectorySendSocket(const QHostAddress& bindAddress)
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    if (const auto local = ToIPv4(bindAddress); local && !bindAddress.isNull()) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(*local);
        // Port 0 has the system pick a free source port.
        sa.sin_port = 0;
        if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
            // Sent from another address the reply would miss this instance.
            ::close(m_fd);
            // Marks the socket closed, so the destructor does not close the descriptor again.
            m_fd = -1;
        }
    }
}

DirectorySendSocket DirectorySendSocket::borrowing(int descriptor)
{
    DirectorySendSocket s;
    s.m_fd = descriptor;
    s.m_owned = false;
    return s;
}

DirectorySendSocket::DirectorySendSocket(DirectorySendSocket&& other) noexcept
    : m_fd(other.m_fd)
    , m_owned(other.m_owned)
{
    other.m_fd = -1;
}

DirectorySendSocket::~DirectorySendSocket()
{
    if (m_fd >= 0 && m_owned) ::close(m_fd);
}

bool DirectorySendSocket::sendTo(std::span<const std::uint8_t> datagram, quint32 address, quint16 port)
{
    if (m_fd < 0 || port == 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(port);
    const ssize_t n = ::sendto(m_fd, datagram.data(), datagram.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n == static_cast<ssize_t>(datagram.size());
}
