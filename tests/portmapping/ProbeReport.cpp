#include "ProbeReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QByteArray EncodeReport(const PortMappingResult& r)
{
    QJsonArray mappings;
    for (const PortMapping& m : r.mappings) {
        mappings.append(QJsonObject{{QStringLiteral("protocol"), ProtocolName(m.protocol)},
                                    {QStringLiteral("internal"), m.internalPort},
                                    {QStringLiteral("external"), m.externalPort},
                                    {QStringLiteral("lease"), m.leaseSeconds}});
    }
    const QJsonObject o{{QStringLiteral("method"), MethodName(r.method)},
                        {QStringLiteral("address"), r.externalAddress.toString()},
                        {QStringLiteral("mappings"), mappings},
                        {QStringLiteral("problem"), r.problem},
                        {QStringLiteral("notConnected"), r.gatewayNotConnected}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

PortMappingResult DecodeReport(const QByteArray& line)
{
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    PortMappingResult r;
    for (MappingMethod m : {MappingMethod::Upnp, MappingMethod::NatPmp}) {
        if (o.value(QStringLiteral("method")).toString() == MethodName(m)) r.method = m;
    }
    r.externalAddress = QHostAddress(o.value(QStringLiteral("address")).toString());
    for (const QJsonValue& v : o.value(QStringLiteral("mappings")).toArray()) {
        const QJsonObject m = v.toObject();
        r.mappings.append(PortMapping{m.value(QStringLiteral("protocol")).toString() == QStringLiteral("TCP")
                                          ? MappingProtocol::Tcp
                                          : MappingProtocol::Udp,
                                      static_cast<quint16>(m.value(QStringLiteral("internal")).toInt()),
                                      static_cast<quint16>(m.value(QStringLiteral("external")).toInt()),
                                      m.value(QStringLiteral("lease")).toInt()});
    }
    r.problem = o.value(QStringLiteral("problem")).toString();
    r.gatewayNotConnected = o.value(QStringLiteral("notConnected")).toBool();
    return r;
}
