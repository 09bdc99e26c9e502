#include "portmapping/UpnpBackend.h"

#include "portmapping/PortMappingTexts.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <cstring>

namespace {

// Error codes of the WANIPConnection service that another outside port may mend.
constexpr int ConflictInMappingEntry = 718;
constexpr int NoPortMapsAvailable = 728;
constexpr int ConflictWithOtherMechanisms = 729;
constexpr int OnlyPermanentLeasesSupported = 725;
constexpr int ActionNotAuthorized = 606;

QByteArray Number(int value) { return QByteArray::number(value); }

QString LibraryError(int code)
{
    const char* text = strupnperror(code);
    return text ? QString::fromLatin1(text) : QStringLiteral("error %1").arg(code);
}

}  // namespace

struct UpnpBackend::Gateway {
    UPNPUrls urls{};
    IGDdatas data{};
    ~Gateway() { FreeUPNPUrls(&urls); }
    const char* control() const { return urls.controlURL; }
    const char* service() const { return data.first.servicetype; }
};

UpnpBackend::UpnpBackend(QHostAddress localAddress, int discoveryMs, const std::atomic<int>& stop)
    : m_localAddress(std::move(localAddress))
    , m_discoveryMs(discoveryMs)
    , m_stop(stop)
{
}

UpnpBackend::~UpnpBackend() = default;

bool UpnpBackend::discover(QString* why)
{
    m_gateway.reset();
    const QByteArray multicastIf = m_localAddress.isNull() ? QByteArray() : m_localAddress.toString().toLatin1();
    // The kinds of device the library's own search asks for, in its order,
    // one at a time so that a stop need not wait for all of them.
    static const char* const kinds[] = {
        "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
        "urn:schemas-upnp-org:service:WANIPConnection:1",
        "urn:schemas-upnp-org:service:WANPPPConnection:1",
        "upnp:rootdevice",
    };
    UPNPDev* devices = nullptr;
    for (const char* kind : kinds) {
        if (m_stop.load() != 0) break;
        const char* const one[] = {kind, nullptr};
        int error = 0;
        devices = upnpDiscoverDevices(one, m_discoveryMs, multicastIf.isEmpty() ? nullptr : multicastIf.constData(),
                                      nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error, 0);
        if (devices) break;
    }
    if (!devices) {
        *why = PortMappingText::NoUpnpGateway;
        return false;
    }
    auto gateway = std::make_unique<Gateway>();
    char lanAddress[64] = {};
#if MINIUPNPC_API_VERSION >= 18
    char wanAddress[64] = {};
    const int found = UPNP_GetValidIGD(devices, &gateway->urls, &gateway->data, lanAddress, sizeof lanAddress,
                                       wanAddress, sizeof wanAddress);
    // 1: connected, public address; 2: connected, reserved address; 3: not
    // connected; 4: not a gateway.
    const bool isGateway = found >= 1 && found <= 3;
    m_notConnected = found == 2 || found == 3;
#else
    const int found = UPNP_GetValidIGD(devices, &gateway->urls, &gateway->data, lanAddress, sizeof lanAddress);
    // 1: connected; 2: a gateway that says it is not connected (or whose own
    // outside address is a reserved one, as behind a carrier's NAT); 3: not a
    // gateway.
    const bool isGateway = found == 1 || found == 2;
    m_notConnected = found == 2;
#endif
    freeUPNPDevlist(devices);
    if (found == 0) {
        *why = PortMappingText::NoUpnpGateway;
        return false;
    }
    if (!isGateway) {
        // The device's own address for its description, cut short: any
        // device on the network chooses it.
        const QString where = QString::fromLatin1(gateway->urls.rootdescURL ? gateway->urls.rootdescURL : "");
        *why = PortMappingText::NoUpnpIgd.arg(where.left(120));
        return false;
    }
    // Mappings point at the address this host reached the router from,
    // unless the program was told which address is its own.
    m_internalClient = m_localAddress.isNull() ? QByteArray(lanAddress) : m_localAddress.toString().toLatin1();
    m_gateway = std::move(gateway);
    refreshExternalAddress();
    return true;
}

void UpnpBackend::refreshExternalAddress()
{
    if (!m_gateway) return;
    char external[64] = {};
    if (UPNP_GetExternalIPAddress(m_gateway->control(), m_gateway->service(), external) != UPNPCOMMAND_SUCCESS) return;
    const QHostAddress address(QString::fromLatin1(external));
    m_external = (address.protocol() == QAbstractSocket::IPv4Protocol && address != QHostAddress::AnyIPv4)
                     ? address
                     : QHostAddress();
}

PortMappingBackend::Reply UpnpBackend::add(const PortMappingRequest& request, quint16 externalPort, int leaseSeconds)
{
    Reply reply;
    if (!m_gateway) return reply;
    const QByteArray protocol = ProtocolName(request.protocol).toLatin1();
    const QByteArray external = Number(externalPort);
    const QByteArray internal = Number(request.internalPort);
    const QByteArray description = request.description.toUtf8();
    int lease = leaseSeconds;
    int rc = UPNP_AddPortMapping(m_gateway->control(), m_gateway->service(), external.constData(), internal.constData(),
                                 m_internalClient.constData(), description.constData(), protocol.constData(), nullptr,
                                 Number(lease).constData());
    if (rc == OnlyPermanentLeasesSupported && lease != 0) {
        // Such a router keeps the mapping until it is removed (at exit).
        lease = 0;
        rc = UPNP_AddPortMapping(m_gateway->control(), m_gateway->service(), external.constData(), internal.constData(),
                                 m_internalClient.constData(), description.constData(), protocol.constData(), nullptr,
                                 "0");
    }
    reply.detail = LibraryError(rc);
    switch (rc) {
    case UPNPCOMMAND_SUCCESS:
        reply.outcome = Outcome::Mapped;
        reply.externalPort = externalPort;
        reply.leaseSeconds = lease;
        break;
    case ConflictInMappingEntry:
    case NoPortMapsAvailable:
    case ConflictWithOtherMechanisms:
        reply.outcome = Outcome::Conflict;
        break;
    case ActionNotAuthorized:
        reply.outcome = Outcome::Refused;
        break;
    case UPNPCOMMAND_HTTP_ERROR:
    case UPNPCOMMAND_INVALID_RESPONSE:
        // Nothing (or nothing readable) came back from the router.
        reply.outcome = Outcome::NoAnswer;
        break;
    default:
        reply.outcome = Outcome::Failed;
        break;
    }
    if (reply.outcome != Outcome::Mapped || lease == 0) return reply;

    // The router may grant a shorter lease than asked: renewals follow the
    // one it reports.
    char client[64] = {}, port[8] = {}, desc[80] = {}, enabled[8] = {}, duration[16] = {};
    if (UPNP_GetSpecificPortMappingEntry(m_gateway->control(), m_gateway->service(), external.constData(),
                                         protocol.constData(), nullptr, client, port, desc, enabled, duration)
        == UPNPCOMMAND_SUCCESS) {
        // It tells the time left, which a second's rounding may put below
        // what it granted.
        bool ok = false;
        const int left = QByteArray(duration).toInt(&ok);
        if (ok && left > 0 && left + 2 < lease) reply.leaseSeconds = left;
    }
    return reply;
}

bool UpnpBackend::remove(const PortMapping& mapping)
{
    if (!m_gateway) return false;
    const QByteArray protocol = ProtocolName(mapping.protocol).toLatin1();
    const int rc = UPNP_DeletePortMapping(m_gateway->control(), m_gateway->service(),
                                          Number(mapping.externalPort).constData(), protocol.constData(), nullptr);
    // A mapping the router no longer has (714) is gone all the same; only a
    // router that did not answer ends the removals.
    return rc >= 0;
}
