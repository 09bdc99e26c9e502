#include "portmapping/NatPmpBackend.h"

#include "portmapping/PortMappingTexts.h"

#define ENABLE_STRNATPMPERR
#include <natpmp.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>

namespace {

QString LibraryError(int code)
{
    const char* text = strnatpmperr(code);
    return text ? QString::fromLatin1(text) : QStringLiteral("error %1").arg(code);
}

int Protocol(MappingProtocol protocol)
{
    return protocol == MappingProtocol::Tcp ? NATPMP_PROTOCOL_TCP : NATPMP_PROTOCOL_UDP;
}

}  // namespace

struct NatPmpBackend::Connection {
    natpmp_t natpmp{};
    ~Connection() { closenatpmp(&natpmp); }
};

NatPmpBackend::NatPmpBackend(int replyMs, const std::atomic<int>& stop)
    : m_replyMs(replyMs)
    , m_stop(stop)
{
}

NatPmpBackend::~NatPmpBackend() = default;

int NatPmpBackend::exchange(const std::function<int()>& send, const std::function<bool(const void*)>& match, void* out,
                            Wait wait)
{
    auto* response = static_cast<natpmpresp_t*>(out);
    natpmp_t* n = &m_connection->natpmp;
    // Answers to questions given up on earlier are no answer to this one.
    char stale[16];
    while (::recv(n->s, stale, sizeof stale, MSG_DONTWAIT) >= 0) {
    }
    int rc = send();
    if (rc < 0) return rc;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_replyMs);
    for (;;) {
        rc = readnatpmpresponseorretry(n, response);
        if (rc == 0 && !match(response)) {
            // A late answer to an earlier question ended the library's wait:
            // ask again, within the same time.
            rc = send();
            if (rc < 0) return rc;
            rc = NATPMP_TRYAGAIN;
        }
        if (rc != NATPMP_TRYAGAIN) return rc;
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (wait == Wait::UnlessStopped && m_stop.load() != 0)) return NATPMP_TRYAGAIN;
        timeval timeout{};
        if (getnatpmprequesttimeout(n, &timeout) < 0) return NATPMP_ERR_NOPENDINGREQ;
        // Until the library's next resend, but never past the deadline, and
        // looking at the stop flag every 100 ms.
        const long long resendUs = timeout.tv_sec * 1000000LL + timeout.tv_usec;
        const long long waitUs = std::max<long long>(0, std::min<long long>({resendUs, left.count(), 100000}));
        pollfd fd{n->s, POLLIN, 0};
        poll(&fd, 1, static_cast<int>((waitUs + 999) / 1000));
    }
}

bool NatPmpBackend::askExternalAddress(int* code)
{
    natpmpresp_t response{};
    natpmp_t* n = &m_connection->natpmp;
    *code = exchange(
        [n] { return sendpublicaddressrequest(n); },
        [](const void* r) { return static_cast<const natpmpresp_t*>(r)->type == NATPMP_RESPTYPE_PUBLICADDRESS; },
        &response, Wait::UnlessStopped);
    if (*code != 0) return false;
    const QHostAddress address(ntohl(response.pnu.publicaddress.addr.s_addr));
    m_external = address == QHostAddress::AnyIPv4 ? QHostAddress() : address;
    return true;
}

bool NatPmpBackend::discover(QString* why)
{
    m_connection = std::make_unique<Connection>();
    int rc = initnatpmp(&m_connection->natpmp, 0, 0);
    if (rc < 0) {
        // Closes the socket the library may have opened before it failed.
        m_connection.reset();
        *why = PortMappingText::NoNatPmpGateway.arg(LibraryError(rc));
        return false;
    }
    // A router that speaks NAT-PMP answers the question for its address.
    if (!askExternalAddress(&rc)) {
        m_connection.reset();
        *why =
            PortMappingText::NoNatPmpGateway.arg(rc == NATPMP_TRYAGAIN ? PortMappingText::NoAnswer : LibraryError(rc));
        return false;
    }
    return true;
}

void NatPmpBackend::refreshExternalAddress()
{
    if (!m_connection) return;
    int rc = 0;
    askExternalAddress(&rc);
}

namespace {

// The answer to a mapping question about this port.
std::function<bool(const void*)> AnswerAbout(MappingProtocol protocol, quint16 internalPort)
{
    const int type = protocol == MappingProtocol::Tcp ? NATPMP_RESPTYPE_TCPPORTMAPPING : NATPMP_RESPTYPE_UDPPORTMAPPING;
    return [type, internalPort](const void* r) {
        const auto* response = static_cast<const natpmpresp_t*>(r);
        return response->type == type && response->pnu.newportmapping.privateport == internalPort;
    };
}

}  // namespace

PortMappingBackend::Reply NatPmpBackend::add(const PortMappingRequest& request, quint16 externalPort, int leaseSeconds)
{
    Reply reply;
    if (!m_connection) return reply;
    natpmpresp_t response{};
    natpmp_t* n = &m_connection->natpmp;
    const uint32_t lifetime = static_cast<uint32_t>(std::max(1, leaseSeconds));
    const int rc = exchange(
        [&] {
            return sendnewportmappingrequest(n, Protocol(request.protocol), request.internalPort, externalPort,
                                             lifetime);
        },
        AnswerAbout(request.protocol, request.internalPort), &response, Wait::UnlessStopped);
    reply.detail = rc == NATPMP_TRYAGAIN ? PortMappingText::NoAnswer : LibraryError(rc);
    switch (rc) {
    case 0:
        reply.outcome = Outcome::Mapped;
        reply.externalPort = response.pnu.newportmapping.mappedpublicport;
        reply.leaseSeconds = static_cast<int>(std::min<uint32_t>(response.pnu.newportmapping.lifetime, 1u << 30));
        // A lease of 0 would be a removal; a router that grants none maps nothing.
        if (reply.leaseSeconds == 0 || reply.externalPort == 0) reply.outcome = Outcome::Failed;
        break;
    case NATPMP_ERR_NOTAUTHORIZED:
        reply.outcome = Outcome::Refused;
        break;
    case NATPMP_TRYAGAIN:
    case NATPMP_ERR_RECVFROM:
    case NATPMP_ERR_NOGATEWAYSUPPORT:
        reply.outcome = Outcome::NoAnswer;
        break;
    default:
        break;
    }
    return reply;
}

bool NatPmpBackend::remove(const PortMapping& mapping)
{
    if (!m_connection) return false;
    natpmpresp_t response{};
    natpmp_t* n = &m_connection->natpmp;
    // A lifetime of 0 and no outside port ask for the removal; it is
    // confirmed once its own answer came.
    const int rc =
        exchange([&] { return sendnewportmappingrequest(n, Protocol(mapping.protocol), mapping.internalPort, 0, 0); },
                 AnswerAbout(mapping.protocol, mapping.internalPort), &response, Wait::Always);
    return rc != NATPMP_TRYAGAIN && rc != NATPMP_ERR_RECVFROM && rc != NATPMP_ERR_SENDERR
           && rc != NATPMP_ERR_NOGATEWAYSUPPORT;
}
