#pragma once

#include "base/threads/WorkerThread.h"
#include "portmapping/PortMapping.h"
#include "portmapping/PortMappingBackend.h"

#include <QHostAddress>
#include <QList>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// Keeps this host's ports mapped through the home router, on a worker thread
// of its own: finds the router (UPnP first, then NAT-PMP), maps every
// requested port, renews each mapping before its lease ends, looks for a
// router again every few minutes while none mapped anything, and removes the
// mappings when it stops. What it got is reported on the UI thread.
class PortMapper : public QObject
{
    Q_OBJECT
public:
    using Backends = std::vector<std::unique_ptr<PortMappingBackend>>;
    struct Options {
        QList<PortMappingRequest> requests;
        // The address the program uses (--listen-address); null: the one the
        // system picks. A loopback address has no router: nothing is asked.
        QHostAddress localAddress;
        int leaseSeconds = 3600;  // asked for; the router may grant less
        bool upnp = true;
        bool natPmp = true;
        // How long UPnP routers may take to answer each of the four kinds of
        // search (the least a device may be given to answer).
        int discoveryMs = 1000;
        int replyMs = 2000;  // how long one NAT-PMP question may wait
        // The ways of asking, in order, made on the worker with its stop
        // flag; tests hand in their own. Empty: the real UPnP and NAT-PMP
        // ones, as the flags above allow.
        std::function<Backends(const Options&, const std::atomic<int>& stop)> makeBackends;
    };

    explicit PortMapper(QObject* parent = nullptr);
    // Stops the worker (removing the mappings) and joins it.
    ~PortMapper() override;

    // Starts mapping; a worker already running is stopped first.
    void start(Options options);
    // Removes every mapping and ends the worker, waiting for both (a few
    // seconds at most, as each question to the router is bounded). The
    // result then says nothing is mapped, for the reason given.
    void stop(const QString& reason);
    bool running() const { return m_worker.running(); }

    const PortMappingResult& result() const { return m_result; }

    // The program's own ports: TCP chat, files and alerts, UDP directory replies.
    static QList<PortMappingRequest> ProgramPorts(int chat, int file, int alert, int directoryReply);

Q_SIGNALS:
    void resultChanged(const PortMappingResult& result);

private:
    // Stops and joins the worker (which removes its mappings).
    void endWorker();
    void publish(quint64 generation, const PortMappingResult& result);
    void setResult(const PortMappingResult& result);

    WorkerControl m_worker;
    quint64 m_generation = 0;
    PortMappingResult m_result;
};
