#include "directory/DirectoryMarking.h"

#include "directory/DirectoryRequest.h"
#include "directory/wire/DirectoryWire.h"

#include <QRandomGenerator>

namespace wire = parlino::directory::wire;

namespace {

bool isHex(const QByteArray& text, std::size_t digits)
{
    return wire::IsHexText(std::string_view(text.constData(), static_cast<size_t>(text.size())), digits);
}

}  // namespace

QByteArray DirectoryMarking::adoptDevice(const QByteArray& hex)
{
    MutexLock g(m_mutex);
    if (isHex(hex, wire::DeviceDigits)) {
        m_device = hex;
    } else {
        QByteArray token(static_cast<qsizetype>(wire::DeviceDigits / 2), Qt::Uninitialized);
        QRandomGenerator::system()->generate(token.begin(), token.end());
        m_device = token.toHex();
    }
    return m_device;
}

QByteArray DirectoryMarking::device() const
{
    MutexLock g(m_mutex);
    return m_device;
}

std::optional<QByteArray> DirectoryMarking::cookie(quint32 server) const
{
    MutexLock g(m_mutex);
    if (m_cookie.isEmpty() || m_server != server) return std::nullopt;
    return m_cookie;
}

DirectoryMarking::Plan DirectoryMarking::plan(quint32 server, const CDirectoryRequest& request, bool askedThisPass)
{
    MutexLock g(m_mutex);
    Plan p;
    // Sent before in this burst: the earlier datagram went unanswered.
    const bool unanswered = request.GetRetriesLeft() < request.GetRetries();
    if (!m_cookie.isEmpty() && m_server == server) {
        p.marked = true;
        p.cookie = m_cookie;
        if (request.GetRetriesLeft() == 1 && request.GetRetries() > 1) m_cookie.clear();  // its last try
    } else {
        p.askForCookie = unanswered && !askedThisPass;
    }
    return p;
}

void DirectoryMarking::received(quint32 server, const QByteArray& cookie)
{
    if (!isHex(cookie, wire::CookieDigits)) return;
    MutexLock g(m_mutex);
    m_server = server;
    m_cookie = cookie;
}
