// parlino-directory-probe [--server HOST:PORT] [--from ADDR] [--timeout MS] [--marked]
//
// Sends one directory query and waits for the server's answer, which comes
// back to UDP 18231 of the sending address; with --marked, asks for a cookie
// first and marks the query with it, as a Parlino program does behind a
// router (the answer then comes to the port it was sent from, wherever a
// router put it). Exit status: 0 answered, 1 no answer in time, 2 bad
// arguments or the reply port could not be bound, 3 the host has no IPv4
// address.
#include "DirectoryWire.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace wire = parlino::directory::wire;

namespace {

constexpr const char* Usage =
    "Usage: parlino-directory-probe [--server HOST:PORT] [--from ADDR] [--timeout MS] [--marked]\n"
    "Asks a Parlino directory server one query and waits for its answer.\n"
    "  --server HOST:PORT  the server (default localhost:18236)\n"
    "  --from ADDR         local IPv4 address to ask from; the answer comes to its\n"
    "                      UDP port 18231 (default 127.0.0.254)\n"
    "  --timeout MS        how long to wait (default 1000)\n"
    "  --marked            ask as a Parlino program behind a router: with the server's\n"
    "                      cookie, for an answer at the port the query left from\n"
    "Exit status: 0 answered, 1 no answer, 2 usage or port error, 3 unknown host.\n";

// The ID asked for; the server answers a query for any ID.
constexpr const char* ProbeId = "parlino-probe";

// The next datagram from the server within the deadline, parsed into out;
// false when the time is up.
bool nextFromServer(int fd, const in_addr& server, std::chrono::steady_clock::time_point deadline,
                    std::vector<std::uint8_t>& out)
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        std::uint8_t buffer[2048];
        sockaddr_in sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (n <= 0 || sender.sin_addr.s_addr != server.s_addr) continue;
        out.assign(buffer, buffer + n);
        return true;
    }
}

// Literal addresses and names both work here. The AF_INET hint keeps other families out of the
// list, which is what makes the cast to sockaddr_in valid; the first entry is copied out before
// the list is freed.
bool resolve(const std::string& host, in_addr& out)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
    out = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
    freeaddrinfo(list);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string host = "localhost";
    unsigned long port = wire::DefaultServerPort;
    std::string from = "127.0.0.254";
    long timeoutMs = 1000;
    bool marked = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (arg == "--server" && hasValue) {
            const std::string v = argv[++i];
            const auto colon = v.rfind(':');
            char* end = nullptr;
            port = colon == std::string::npos ? 0 : std::strtoul(v.c_str() + colon + 1, &end, 10);
            if (colon == std::string::npos || colon == 0 || !end || *end || port == 0 || port > 65535) {
                std::fprintf(stderr, "parlino-directory-probe: bad --server %s\n%s", v.c_str(), Usage);
                return 2;
            }
            host = v.substr(0, colon);
        } else if (arg == "--marked") {
            marked = true;
        } else if (arg == "--from" && hasValue) {
            from = argv[++i];
        } else if (arg == "--timeout" && hasValue) {
            char* end = nullptr;
            timeoutMs = std::strtol(argv[++i], &end, 10);
            if (!end || *end || timeoutMs <= 0 || timeoutMs > 60000) {
                std::fprintf(stderr, "parlino-directory-probe: bad --timeout\n%s", Usage);
                return 2;
            }
        } else {
            std::fprintf(stderr, "parlino-directory-probe: unknown argument %s\n%s", arg.c_str(), Usage);
            return 2;
        }
    }

    in_addr server{};
    if (!resolve(host, server)) {
        std::fprintf(stderr, "parlino-directory-probe: %s has no IPv4 address\n", host.c_str());
        return 3;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(wire::ReplyPort);
    if (inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1) {
        std::fprintf(stderr, "parlino-directory-probe: bad --from %s\n", from.c_str());
        return 2;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // Shares the port with a program that allows it; one that does not makes
    // the bind fail, and the caller cannot tell whether a server answers.
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::fprintf(stderr, "parlino-directory-probe: cannot bind %s:%u: %s\n", from.c_str(), wire::ReplyPort,
                     std::strerror(errno));
        return 2;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = server;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto send = [&](const wire::Bytes& d) {
        return sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >= 0;
    };
    std::vector<std::uint8_t> reply;
    std::string cookie;
    if (marked) {
        if (!send(wire::BuildCookieRequest())) {
            close(fd);
            return 1;
        }
        while (cookie.empty() && nextFromServer(fd, server, deadline, reply)) {
            const auto m = wire::ReadMarked(wire::ParseDatagram(reply));
            if (m && m->kind == 0 && !m->cookie.empty()) cookie.assign(m->cookie);
        }
        if (cookie.empty()) {
            close(fd);
            return 1;
        }
    }
    const std::string_view id = ProbeId;
    const wire::Bytes query =
        marked ? wire::BuildMarked(cookie, wire::OpQuery, std::span(&id, 1)) : wire::BuildQuery(id);
    if (!send(query)) {
        close(fd);
        return 1;
    }
    while (nextFromServer(fd, server, deadline, reply)) {
        const auto parsed = wire::ParseDatagram(reply);
        if (parsed.ok() && parsed.opcode == wire::OpQuery && !parsed.fields.empty() && parsed.fields[0] == ProbeId) {
            close(fd);
            return 0;
        }
    }
    close(fd);
    return 1;
}
