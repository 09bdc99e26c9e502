#include "base/net/ServiceListener.h"

#include "base/platform/FreedMemory.h"

#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr int kFirstDelayMs = 100;
constexpr int kLongestDelayMs = 1600;
// Connections taken per wake-up, so a flood cannot hold the event loop.
constexpr int kAcceptsPerWakeup = 64;

const char* const kEstablished = "parlinoEstablished";

bool outOfResources(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

}  // namespace

ServiceListener::ServiceListener(Limits limits, QObject* parent)
    : QObject(parent)
    , m_limits(limits)
{
    m_resume = new QTimer(this);
    m_resume->setSingleShot(true);
    connect(m_resume, &QTimer::timeout, this, &ServiceListener::resume);
}

ServiceListener::~ServiceListener() { close(); }

bool ServiceListener::listen(const QHostAddress& address, quint16 port, int backlog)
{
    close();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    bool ok = false;
    const quint32 ipv4 = address.toIPv4Address(&ok);
    sa.sin_addr.s_addr = htonl(ok ? ipv4 : INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return false;
    }
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    m_fd = fd;
    m_port = ntohs(sa.sin_port);
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ServiceListener::onReadable);
    return true;
}

void ServiceListener::close()
{
    m_resume->stop();
    m_paused = false;
    delete m_notifier;
    m_notifier = nullptr;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_port = 0;
}

int ServiceListener::liveFrom(const QHostAddress& source) const
{
    bool ok = false;
    const quint32 a = source.toIPv4Address(&ok);
    return ok ? m_bySource.value(a) : 0;
}

void ServiceListener::onReadable()
{
    for (int n = 0; n < kAcceptsPerWakeup && m_fd >= 0; ++n) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(m_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (outOfResources(errno)) pause();
            // EAGAIN: nothing more waits; anything else concerns that one
            // connection only, which is gone.
            if (errno != EINTR && errno != ECONNABORTED && errno != EPROTO) return;
            continue;
        }
        m_delayMs = 0;
        const quint32 source = ntohl(peer.sin_addr.s_addr);
        if (m_bySource.value(source) >= m_limits.perSource || (m_live >= m_limits.total && !makeRoom())) {
            ::close(fd);
            continue;
        }
        auto* socket = new QTcpSocket;
        if (!socket->setSocketDescriptor(fd)) {
            ::close(fd);
            delete socket;
            continue;
        }
        ++m_live;
        ++m_bySource[source];
        connect(socket, &QObject::destroyed, this, [this, source](QObject* gone) {
            if (!m_evicted.remove(gone)) forget(source);
            FreedMemory::connectionGone();
        });
        if (m_limits.evictOpening) {
            // Deleted and established ones go once the list has doubled, so
            // it stays within twice the port's limit however long it runs.
            if (m_opening.size() >= 2 * static_cast<size_t>(m_limits.total)) std::erase_if(m_opening, settled);
            m_opening.push_back(Accepted{socket, source});
        }
        Q_EMIT accepted(socket);
    }
}

void ServiceListener::markEstablished(QTcpSocket* socket)
{
    if (socket) socket->setProperty(kEstablished, true);
}

bool ServiceListener::settled(const Accepted& a) { return !a.socket || a.socket->property(kEstablished).toBool(); }

bool ServiceListener::makeRoom()
{
    if (!m_limits.evictOpening) return false;
    while (!m_opening.empty() && settled(m_opening.front())) m_opening.pop_front();
    if (m_opening.empty()) return false;
    const Accepted oldest = m_opening.front();
    m_opening.pop_front();
    // It stops counting now; its owner sees it closed and lets it go.
    forget(oldest.source);
    m_evicted.insert(oldest.socket.data());
    oldest.socket->abort();
    return true;
}

void ServiceListener::forget(quint32 source)
{
    --m_live;
    auto it = m_bySource.find(source);
    if (it != m_bySource.end() && --it.value() <= 0) m_bySource.erase(it);
}

void ServiceListener::pause()
{
    if (m_paused || !m_notifier) return;
    m_paused = true;
    m_notifier->setEnabled(false);
    m_delayMs = m_delayMs ? std::min(m_delayMs * 2, kLongestDelayMs) : kFirstDelayMs;
    m_resume->start(m_delayMs);
}

void ServiceListener::resume()
{
    if (!m_paused || !m_notifier) return;
    m_paused = false;
    m_notifier->setEnabled(true);
    // Connections that waited meanwhile are taken now; a new failure pauses
    // again, for longer.
    onReadable();
}
