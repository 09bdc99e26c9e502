#include "portmapping/PortMapper.h"

#include "portmapping/NatPmpBackend.h"
#include "portmapping/PortMapSession.h"
#include "portmapping/PortMappingTexts.h"
#include "portmapping/UpnpBackend.h"

#include <QStringList>

#include <algorithm>
#include <chrono>

namespace {

qint64 NowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

PortMapper::Backends RealBackends(const PortMapper::Options& options, const std::atomic<int>& stop)
{
    PortMapper::Backends backends;
    if (options.upnp)
        backends.push_back(std::make_unique<UpnpBackend>(options.localAddress, options.discoveryMs, stop));
    if (options.natPmp) backends.push_back(std::make_unique<NatPmpBackend>(options.replyMs, stop));
    return backends;
}

using Publish = std::function<void(const PortMappingResult&)>;

// The first way of asking whose router maps anything; the result says why
// none did otherwise.
std::unique_ptr<PortMapSession> FindRouter(WorkerControl& control, const PortMapper::Options& options,
                                           PortMapper::Backends& backends, PortMappingResult* none)
{
    QStringList problems;
    for (auto& backend : backends) {
        if (control.stop.load() != 0) break;
        QString why;
        if (!backend->discover(&why)) {
            problems << why;
            continue;
        }
        if (backend->gatewayNotConnected()) none->gatewayNotConnected = true;
        auto session = std::make_unique<PortMapSession>(*backend, options.requests, options.leaseSeconds);
        if (session->mapAll(NowSeconds())) return session;
        problems << session->result().problem;
    }
    none->problem = problems.join(QLatin1Char(' '));
    return nullptr;
}

void PortMappingThreadProc(WorkerControl& control, const PortMapper::Options& options, const Publish& publish)
{
    PortMapper::Backends backends =
        options.makeBackends ? options.makeBackends(options, control.stop) : RealBackends(options, control.stop);
    std::unique_ptr<PortMapSession> session;
    qint64 wakeAt = 0;
    while (control.stop.load() == 0) {
        if (!session) {
            PortMappingResult none;
            session = FindRouter(control, options, backends, &none);
            if (control.stop.load() != 0) break;
            if (session) {
                publish(session->result());
            } else {
                publish(none);
                wakeAt = NowSeconds() + PortMapSession::RemapSeconds;
            }
        } else if (session->renewDue(NowSeconds())) {
            publish(session->result());
        }
        if (session) wakeAt = session->nextDue().value_or(NowSeconds() + PortMapSession::RemapSeconds);
        while (control.stop.load() == 0 && NowSeconds() < wakeAt) {
            SleepUnlessStopped(control, static_cast<int>(std::min<qint64>(wakeAt - NowSeconds(), 60) * 1000));
        }
    }
    if (session) session->removeAll();
    control.stop = 0;
}

}  // namespace

PortMapper::PortMapper(QObject* parent)
    : QObject(parent)
{
    m_result.problem = PortMappingText::TurnedOff;
}

PortMapper::~PortMapper() { endWorker(); }

void PortMapper::endWorker()
{
    // Reports still on their way from this worker are stale from here on.
    ++m_generation;
    StopWorker(m_worker);
}

QList<PortMappingRequest> PortMapper::ProgramPorts(int chat, int file, int alert, int directoryReply)
{
    auto port = [](int p) { return static_cast<quint16>(p); };
    return {
        {MappingProtocol::Tcp, port(chat), QStringLiteral("Parlino chat")},
        {MappingProtocol::Tcp, port(file), QStringLiteral("Parlino files")},
        {MappingProtocol::Tcp, port(alert), QStringLiteral("Parlino alerts")},
        {MappingProtocol::Udp, port(directoryReply), QStringLiteral("Parlino directory")},
    };
}

void PortMapper::start(Options options)
{
    endWorker();
    if (options.localAddress.isLoopback()) {
        PortMappingResult none;
        none.problem = PortMappingText::LoopbackOnly;
        setResult(none);
        return;
    }
    const quint64 generation = ++m_generation;
    StartWorker(m_worker, [this, generation, options = std::move(options)](WorkerControl& control) {
        PortMappingThreadProc(control, options, [this, generation](const PortMappingResult& result) {
            QMetaObject::invokeMethod(
                this, [this, generation, result] { publish(generation, result); }, Qt::QueuedConnection);
        });
    });
}

void PortMapper::stop(const QString& reason)
{
    endWorker();
    PortMappingResult none;
    none.problem = reason;
    setResult(none);
}

void PortMapper::publish(quint64 generation, const PortMappingResult& result)
{
    if (generation != m_generation) return;
    setResult(result);
}

void PortMapper::setResult(const PortMappingResult& result)
{
    if (result == m_result) return;
    m_result = result;
    Q_EMIT resultChanged(m_result);
}
