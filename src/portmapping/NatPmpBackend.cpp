#include "portmapping/NatPmpBackend.h"

#include "portmapping/PortMappingTexts.h"

#define ENABLE_STRNATPMPERR
#include <natpmp.h>

#include <poll.h>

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

NatPmpBackend::NatPmpBackend(int replyMs)
    : m_replyMs(replyMs)
{
}

NatPmpBackend::~NatPmpBackend() = default;

int NatPmpBackend::awaitReply(void* out)
{
    auto* response = static_cast<natpmpresp_t*>(out);
    natpmp_t* n = &m_connection->natpmp;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_replyMs);
    for (;;) {
        const int rc = readnatpmpresponseorretry(n, response);
        if (rc != NATPMP_TRYAGAIN) return rc;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return NATPMP_TRYAGAIN;
        timeval timeout{};
        if (getnatpmprequesttimeout(n, &timeout) < 0) return NATPMP_ERR_NOPENDINGREQ;
        // Until the library's next resend, but never past the deadline.
        const long long resendUs = timeout.tv_sec * 1000000LL + timeout.tv_usec;
        const long long waitUs = std::max<long long>(0, std::min<long long>(resendUs, left.count()));
        pollfd fd{n->s, POLLIN, 0};
        poll(&fd, 1, static_cast<int>((waitUs + 999) / 1000));
    }
}

bool NatPmpBackend::askExternalAddress(int* code)
{
    natpmpresp_t response{};
    *code = sendpublicaddressrequest(&m_connection->natpmp);
    if (*code >= 0) *code = awaitReply(&response);
    if (*code != 0 || response.type != NATPMP_RESPTYPE_PUBLICADDRESS) return false;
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
        *why = PortMappingText::NoNatPmpGateway.arg(rc == NATPMP_TRYAGAIN ? QStringLiteral("no answer")
                                                                          : LibraryError(rc));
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

PortMappingBackend::Reply NatPmpBackend::add(const PortMappingRequest& request, quint16 externalPort, int leaseSeconds)
{
    Reply reply;
    if (!m_connection) return reply;
    natpmpresp_t response{};
    int rc = sendnewportmappingrequest(&m_connection->natpmp, Protocol(request.protocol), request.internalPort,
                                       externalPort, static_cast<uint32_t>(std::max(1, leaseSeconds)));
    if (rc >= 0) rc = awaitReply(&response);
    reply.detail = rc == NATPMP_TRYAGAIN ? QStringLiteral("no answer") : LibraryError(rc);
    switch (rc) {
    case 0:
        if (response.pnu.newportmapping.privateport != request.internalPort) break;
        reply.outcome = Outcome::Mapped;
        reply.externalPort = response.pnu.newportmapping.mappedpublicport;
        reply.leaseSeconds = static_cast<int>(std::min<uint32_t>(response.pnu.newportmapping.lifetime, 1u << 30));
        // A lease of 0 would be a removal; a router that grants none maps nothing.
        if (reply.leaseSeconds == 0 || reply.externalPort == 0) reply.outcome = Outcome::Failed;
        break;
    case NATPMP_ERR_NOTAUTHORIZED:
        reply.outcome = Outcome::Refused;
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
    // A lifetime of 0 and no outside port ask for the removal.
    int rc = sendnewportmappingrequest(&m_connection->natpmp, Protocol(mapping.protocol), mapping.internalPort, 0, 0);
    if (rc >= 0) rc = awaitReply(&response);
    return rc != NATPMP_TRYAGAIN && rc != NATPMP_ERR_RECVFROM && rc != NATPMP_ERR_SENDERR;
}
