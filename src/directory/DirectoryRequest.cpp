#include "directory/DirectoryRequest.h"

#include <QString>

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
    return QString::fromUtf8(m_payload).compare(QString::fromUtf8(text), Qt::CaseInsensitive);
}
