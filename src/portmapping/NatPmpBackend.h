#pragma once

#include "portmapping/PortMappingBackend.h"

#include <QHostAddress>

#include <atomic>
#include <functional>
#include <memory>

// Mappings through NAT-PMP, with libnatpmp: asked of the default gateway
// over UDP 5351. The router picks the outside port (the program's is a wish).
class NatPmpBackend : public PortMappingBackend
{
public:
    // replyMs bounds each question (the library's own retries go on for a
    // minute). Once stop is 1, only removals still wait for their answer.
    NatPmpBackend(int replyMs, const std::atomic<int>& stop);
    ~NatPmpBackend() override;

    MappingMethod method() const override { return MappingMethod::NatPmp; }
    bool discover(QString* why) override;
    QHostAddress externalAddress() const override { return m_external; }
    void refreshExternalAddress() override;
    Reply add(const PortMappingRequest& request, quint16 externalPort, int leaseSeconds) override;
    bool remove(const PortMapping& mapping) override;

private:
    struct Connection;
    enum class Wait { UnlessStopped, Always };
    // Sends a question (send) and waits for its answer: one that match
    // accepts. An answer to an earlier question that arrives late (the
    // protocol numbers none) is passed over and the question asked again.
    // The library's code (0 or an error); the answer in *response.
    int exchange(const std::function<int()>& send, const std::function<bool(const void*)>& match, void* response,
                 Wait wait);
    bool askExternalAddress(int* code);

    int m_replyMs;
    const std::atomic<int>& m_stop;
    std::unique_ptr<Connection> m_connection;
    QHostAddress m_external;
};
