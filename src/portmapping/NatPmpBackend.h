#pragma once

#include "portmapping/PortMappingBackend.h"

#include <QHostAddress>

#include <memory>

// Mappings through NAT-PMP, with libnatpmp: asked of the default gateway
// over UDP 5351. The router picks the outside port (the program's is a wish).
class NatPmpBackend : public PortMappingBackend
{
public:
    // replyMs bounds each question (the library's own retries go on for a minute).
    explicit NatPmpBackend(int replyMs);
    ~NatPmpBackend() override;

    MappingMethod method() const override { return MappingMethod::NatPmp; }
    bool discover(QString* why) override;
    QHostAddress externalAddress() const override { return m_external; }
    void refreshExternalAddress() override;
    Reply add(const PortMappingRequest& request, quint16 externalPort, int leaseSeconds) override;
    bool remove(const PortMapping& mapping) override;

private:
    struct Connection;
    // Sends nothing: waits for the answer to the question just sent. The
    // library's code (0 or an error) and the response.
    int awaitReply(void* response);
    bool askExternalAddress(int* code);

    int m_replyMs;
    std::unique_ptr<Connection> m_connection;
    QHostAddress m_external;
};
