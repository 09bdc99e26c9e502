#include "directory/DirectoryRequest.h"

#include "base/text/ByteText.h"

CDirectoryRequest::CDirectoryRequest(const QByteArray& payload, char opcode, int interval, int retries, std::time_t now,
                                     char registrationCode)
    : m_payload(payload)
    , m_opcode(opcode)
    , m_interval(interval)
    , m_lastSent(now - interval)
    , m_retries(retries)
    , m_retriesLeft(retries)
    , m_portSuffix(opcode == registrationCode ? 1 : 0)
{
}

void CDirectoryRequest::Acknowledge(std::time_t now)
{
    m_retriesLeft = m_retries;
    m_lastSent = now;
}

void CDirectoryRequest::CountSend() { --m_retriesLeft; }

void CDirectoryRequest::MakeDue(std::time_t now)
{
    m_retriesLeft = m_retries;
    m_lastSent = now - m_interval - 1;
}

int CDirectoryRequest::ComparePayload(const QByteArray& text) const
{
    // The bytes decide: two payloads that differ in 8-bit characters are two
    // requests, while letters that differ only in case still match.
    if (ByteText::fromBytes(m_payload).equalsIgnoringCase(ByteText::fromBytes(text))) return 0;
    return m_payload < text ? -1 : 1;
}
