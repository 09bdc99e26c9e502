#pragma once
// Shared pieces of the directory-server benchmark: loopback sockets, child
// processes (the server under test, the echo loop, redis-server), /proc
// readings, and a client that resends like the program.

#include "DirectoryWire.h"

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

namespace wire = parlino::directory::wire;
using Clock = std::chrono::steady_clock;
using wire::Bytes;

inline constexpr const char* ServerAddress = "127.0.0.250";

std::uint32_t Ip(const std::string& text);
std::string IpText(std::uint32_t ip);
sockaddr_in Addr(std::uint32_t ip, std::uint16_t port);
// A UDP socket bound to ip:port (exits the benchmark when it cannot bind).
int UdpSocket(std::uint32_t ip, std::uint16_t port, bool nonblocking);
std::uint16_t FreeUdpPort(std::uint32_t ip);
std::uint16_t FreeTcpPort();

struct Child {
    pid_t pid = -1;
    std::string log;  // file with its standard error, if any
    void Stop();      // SIGTERM, then SIGKILL after 5 s
};

// What the server under test is started with.
struct ServerLaunch {
    std::string binary;        // parlino-directory to run
    bool legacy = false;       // the version before these options existed
    int threads = 1;           // --threads (not for legacy)
    std::string database;      // SQLite file, or
    std::string redis;         // Redis URL, or
    std::string redisCluster;  // seed nodes
    std::vector<std::string> extra;
};
// On ServerAddress, or another of the bench's server addresses.
Child StartServer(const ServerLaunch& launch, std::uint16_t port, const char* address = ServerAddress);

// A connection to one Redis node for filling it fast: commands written in
// batches, their answers read and counted.
class RespPipe
{
public:
    explicit RespPipe(int port);
    ~RespPipe();
    RespPipe(const RespPipe&) = delete;
    RespPipe& operator=(const RespPipe&) = delete;
    void Add(const std::vector<std::string_view>& args);  // sent at the next Flush (or when the batch is full)
    bool Flush();                                         // false when an answer was an error
    std::string Info(const char* section);                // INFO section, as text

private:
    bool ReadAnswers(std::size_t count);
    int fd_ = -1;
    std::string out_;
    std::size_t queued_ = 0;
    std::string in_;
    bool failed_ = false;
};
// used_memory of a node's INFO, bytes.
long long UsedMemory(int port);
Child StartEcho(std::uint32_t ip, std::uint16_t port);
Child StartRedis(std::uint16_t port);

long StatusKiB(pid_t pid, const char* field);  // "VmRSS:", "VmHWM:" ...
double CpuSeconds(pid_t pid);
std::string ReadFile(const std::string& path);

// One client as the program is: replies on UDP 18231 of its own address,
// a request resent up to `tries` times a second apart until answered.
class Client
{
public:
    explicit Client(std::uint32_t ip);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    void Send(const Bytes& datagram, const sockaddr_in& to);
    std::optional<Bytes> Receive(int timeoutMs);
    void Drain();
    std::optional<Bytes> Request(const Bytes& datagram, const sockaddr_in& to, int tries = 5);
    int fd() const { return fd_; }
    std::uint32_t ip() const { return ip_; }

private:
    std::uint32_t ip_;
    int fd_;
};

// A Parlino program as it registers: from its reply socket (UDP 18231 of its
// address), plain until the server gives it a cookie (offered beside an
// answer, or asked for after an unanswered try), then marked, with its device
// token; a burst of `tries` datagrams a second apart.
class ProgramClient
{
public:
    ProgramClient(std::uint32_t ip, std::string device);
    // The registration's echo ('w'), '!' or 0 when the burst went unanswered.
    char Register(const std::string& id, const std::string& word, const sockaddr_in& to, int tries = 5);
    int RefusalsSeen() const { return refusals_; }  // "!" datagrams that reached it
    void Forget() { cookie_.clear(); }              // as at a restart of the program
    Client& socket() { return client_; }

private:
    void Take(const std::optional<Bytes>& d);
    Client client_;
    std::string device_;
    std::string cookie_;
    int refusals_ = 0;
};

// Sends marked requests from a port of its own (not 18231), with a cookie it
// asked for; its answers come back to it and are not read.
class MarkedSender
{
public:
    explicit MarkedSender(std::uint32_t ip);
    ~MarkedSender();
    MarkedSender(const MarkedSender&) = delete;
    MarkedSender& operator=(const MarkedSender&) = delete;
    bool FetchCookie(const sockaddr_in& to);
    void SendMarked(const Bytes& plain, const sockaddr_in& to);

private:
    int fd_;
    std::string cookie_;
};

char Opcode(const std::optional<Bytes>& reply);  // 0 without a reply
// True for a "?" reply that carries an address (the ID is online).
bool Online(const std::optional<Bytes>& reply);

}  // namespace bench
