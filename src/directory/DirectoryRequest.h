#pragma once

#include <QByteArray>

#include <ctime>

// Registrations and queries go out in bursts of 5 datagrams, one per worker
// pass, every 60 seconds until answered; unregistrations are sent at every
// pass (interval 0) until their burst is used up.
namespace DirectoryTiming {
inline constexpr int RequestInterval = 60;
inline constexpr int RequestRetries = 5;
}  // namespace DirectoryTiming

// One request of the directory queue with its resend schedule: sent in bursts
// of `retries` datagrams, one per worker pass, every `interval` seconds until
// the server answers (Acknowledge), which ends the burst.
class CDirectoryRequest
{
public:
    enum Status : signed char {
        Active = 0,
        Dormant = -1,   // never sent
        Retiring = -2,  // sent until its burst is used up, then deleted
    };

    // last sent starts at now - interval, so a new request is due at once.
    CDirectoryRequest(const QByteArray& payload, char opcode, int interval, int retries, std::time_t now,
                      char registrationCode);
    virtual ~CDirectoryRequest() = default;

    virtual void Acknowledge(std::time_t now);  // a full burst again, a new interval from now
    virtual void CountSend();                   // one datagram of the burst has gone
    virtual void MakeDue(std::time_t now);      // sent at the next pass with a full burst

    int GetPortSuffix() const { return m_portSuffix; }
    signed char GetStatus() const { return m_status; }
    const QByteArray& GetPayload() const { return m_payload; }
    char GetOpcode() const { return m_opcode; }
    int GetInterval() const { return m_interval; }
    std::time_t GetLastSent() const { return m_lastSent; }
    int GetRetries() const { return m_retries; }
    int GetRetriesLeft() const { return m_retriesLeft; }

    void SetStatus(signed char status) { m_status = status; }
    void SetPayload(const QByteArray& payload) { m_payload = payload; }
    void SetOpcode(char opcode) { m_opcode = opcode; }
    void SetInterval(int interval) { m_interval = interval; }
    void SetLastSent(std::time_t t) { m_lastSent = t; }
    void SetRetries(int retries) { m_retries = retries; }
    void SetRetriesLeft(int left) { m_retriesLeft = left; }

    // 0 when the payload equals text without regard to case.
    int ComparePayload(const QByteArray& text) const;

private:
    signed char m_status = Active;
    QByteArray m_payload;
    char m_opcode;
    int m_interval;
    std::time_t m_lastSent;
    int m_retries;
    int m_retriesLeft;
    int m_portSuffix;
};
