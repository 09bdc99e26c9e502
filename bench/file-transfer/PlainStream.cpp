#include "PlainStream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace {

constexpr size_t kRead = 64 * 1024;

sockaddr_in address(const std::string& text, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, text.c_str(), &a.sin_addr);
    return a;
}

// Closes the descriptor when it goes.
struct Fd {
    int fd;
    explicit Fd(int f)
        : fd(f)
    {
    }
    ~Fd()
    {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

bool writeAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

}  // namespace

int ReceivePlainStream(const std::string& at, uint16_t port, int64_t bytes, const std::function<void()>& ready)
{
    Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in a = address(at, port);
    if (listener.fd < 0 || bind(listener.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0
        || listen(listener.fd, 1) != 0)
        return 2;
    ready();
    Fd s(accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (s.fd < 0) return 1;
    setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> buffer(kRead);
    int64_t got = 0;
    while (got < bytes) {
        const ssize_t n = read(s.fd, buffer.data(), buffer.size());
        if (n <= 0) return 1;
        got += n;
    }
    if (!writeAll(s.fd, "D", 1)) return 1;
    // The sender closes once it has the answer.
    while (read(s.fd, buffer.data(), buffer.size()) > 0) {
    }
    return 0;
}

double SendPlainStream(const std::string& path, const std::string& bindAddress, const std::string& at, uint16_t port)
{
    Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) return -1;
    const auto start = std::chrono::steady_clock::now();
    Fd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in from = address(bindAddress, 0);
    const sockaddr_in to = address(at, port);
    if (s.fd < 0 || bind(s.fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0
        || connect(s.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return -1;
    std::vector<char> buffer(kRead);
    int64_t sent = 0;
    for (;;) {
        const ssize_t n = read(file.fd, buffer.data(), buffer.size());
        if (n < 0) return -1;
        if (n == 0) break;
        if (!writeAll(s.fd, buffer.data(), size_t(n))) return -1;
        sent += n;
    }
    char answer = 0;
    if (read(s.fd, &answer, 1) != 1) return -1;
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return double(sent) / (1024.0 * 1024.0) / secs;
}
