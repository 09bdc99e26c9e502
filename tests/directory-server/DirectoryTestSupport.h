#pragma once
// Helpers for the process tests of parlino-directory: the server as a child
// process (started on port 0, its port read from its start line) and fake
// Parlino clients, each on its own loopback address, that send from a
// short-lived port and receive replies on UDP 18231 like the program does.

#include "DirectoryWire.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dirtest {

using parlino::directory::wire::Bytes;

class ServerProcess
{
public:
    ServerProcess() = default;
    ~ServerProcess();
    // Starts parlino-directory with `args` (add --listen ADDR:0 yourself) and
    // waits up to timeoutMs for its start line. Returns false when it did not start.
    bool start(const QStringList& args, int timeoutMs = 10000,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
    // SIGTERM, then waits; true when it ended by itself with exit code 0.
    bool stop(int timeoutMs = 10000);
    // Runs to the end (for command lines that must fail); returns the exit code.
    int runToEnd(const QStringList& args, int timeoutMs = 10000);
    bool running() const { return process_.state() != QProcess::NotRunning; }
    QString log();  // everything written to standard error so far
    quint16 port() const { return port_; }
    QString address() const { return address_; }

private:
    QProcess process_;
    QString log_;
    quint16 port_ = 0;
    QString address_;
};

class FakeClient
{
public:
    explicit FakeClient(const char* address);
    ~FakeClient();
    FakeClient(const FakeClient&) = delete;
    FakeClient& operator=(const FakeClient&) = delete;

    bool ok() const { return replySocket_ >= 0 && sendSocket_ >= 0; }
    const std::string& address() const { return address_; }

    void send(const Bytes& datagram, const QString& server, quint16 port);
    std::optional<Bytes> receive(int timeoutMs);
    void drain();
    // Sends like the program: up to `tries` times, one second apart, until a
    // reply arrives. Records how much larger than the request the reply was.
    std::optional<Bytes> request(const Bytes& datagram, const QString& server, quint16 port, int tries = 5);
    // True when no datagram arrives within ms.
    bool silent(int ms);
    long maxGrowth() const { return maxGrowth_; }
    // "ADDRESS:PORT" the last received datagram came from.
    const std::string& lastSender() const { return lastSender_; }

private:
    std::string address_;
    int replySocket_ = -1;
    int sendSocket_ = -1;
    long maxGrowth_ = 0;
    std::string lastSender_;
};

// A Parlino program as the server sees it: one socket that it sends from and
// receives on, at its own address and a port of its own (18231 as on a LAN,
// or any other, as a router gives it), marking its requests with the cookie
// the server gave it.
class MarkedClient
{
public:
    explicit MarkedClient(const char* address, quint16 port = 0);
    ~MarkedClient();
    MarkedClient(const MarkedClient&) = delete;
    MarkedClient& operator=(const MarkedClient&) = delete;

    bool ok() const { return socket_ >= 0; }
    quint16 port() const { return port_; }
    const std::string& address() const { return address_; }
    void send(const Bytes& datagram, const QString& server, quint16 port);
    std::optional<Bytes> receive(int timeoutMs);
    void drain();
    bool silent(int ms) { return !receive(ms).has_value(); }

    // Asks for a cookie; true when one came (and is kept).
    bool fetchCookie(const QString& server, quint16 port);
    const std::string& cookie() const { return cookie_; }
    void setCookie(std::string cookie) { cookie_ = std::move(cookie); }
    // A plain request's opcode and fields, marked with the cookie (and for a
    // registration the device token, when one is given).
    Bytes mark(const Bytes& plain, const std::string& device = {}) const;
    // Sends the request marked, up to `tries` times a second apart, until an
    // answer other than a cookie comes; a cookie that comes is kept and the
    // next try uses it.
    std::optional<Bytes> request(const Bytes& plain, const QString& server, quint16 port, int tries = 5,
                                 const std::string& device = {});

private:
    std::string address_;
    int socket_ = -1;
    quint16 port_ = 0;
    std::string cookie_;
};
// The cookie of a cookie reply, or "" when the datagram is not one.
std::string CookieOf(const std::optional<Bytes>& datagram);

// Reply fields as strings ("" opcode when unparsable).
struct Reply {
    char opcode = 0;
    std::vector<std::string> fields;
    bool ok = false;
};
Reply Parse(const std::optional<Bytes>& datagram);

// One HTTP request to addr:port over TCP; the whole answer ("" when none came).
std::string HttpRequest(const std::string& addr, quint16 port, const std::string& request);

// A free port on 127.0.0.1 for the given socket type (SOCK_DGRAM / SOCK_STREAM).
quint16 FreePort(int type);

}  // namespace dirtest
