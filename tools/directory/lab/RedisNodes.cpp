#include "RedisNodes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace parlino::directory::lab {
namespace {

std::uint64_t NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

bool PortFree(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(s);
    return ok;
}

// A port that is free, with its cluster bus port (10000 above) free too.
// Both lie below the kernel's ephemeral ports (32768 and up), so that no
// test's own short-lived ports, or a port a test frees and binds again,
// meet them.
int FreePortPair()
{
    static unsigned seed = static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(NowMs());
    for (int attempt = 0; attempt < 500; ++attempt) {
        seed = seed * 1103515245u + 12345u;
        const int port = 11000 + static_cast<int>((seed >> 8) % 11000);
        if (PortFree(port) && PortFree(port + 10000)) return port;
    }
    return 0;
}

bool OnPath(const char* program)
{
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    std::size_t pos = 0;
    while (pos <= p.size()) {
        const auto colon = p.find(':', pos);
        const std::string dir = p.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        if (colon == std::string::npos) break;
        pos = colon + 1;
    }
    return false;
}

// In a child: becomes argv (found on PATH), or ends.
[[noreturn]] void Exec(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Runs argv, its standard output captured, for at most timeoutMs.
std::string Run(const std::vector<std::string>& argv, int timeoutMs)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        Exec(argv);
    }
    close(out[1]);
    std::string text;
    const std::uint64_t deadline = NowMs() + static_cast<std::uint64_t>(timeoutMs);
    char buf[4096];
    for (;;) {
        const std::uint64_t now = NowMs();
        if (now >= deadline) break;
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(deadline - now)) <= 0) break;
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    kill(pid, SIGKILL);  // nothing when it has ended already
    waitpid(pid, nullptr, 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

bool RedisNodes::Available(std::string* why)
{
    for (const char* p : {"redis-server", "redis-cli"})
        if (!OnPath(p)) {
            if (why)
                *why = std::string(p) + " is not installed (scripts/deps.sh installs redis-server and redis-tools)";
            return false;
        }
    return true;
}

bool RedisNodes::StartNode(bool cluster, int nodeTimeoutMs, std::string* error)
{
    Node n;
    n.port = FreePortPair();
    n.dir = folder_ + "/node" + std::to_string(nodes_.size());
    mkdir(folder_.c_str(), 0700);
    mkdir(n.dir.c_str(), 0700);
    if (n.port == 0) {
        if (error) *error = "no free port pair for a Redis node";
        return false;
    }
    std::vector<std::string> argv{"redis-server",
                                  "--port",
                                  std::to_string(n.port),
                                  "--bind",
                                  "127.0.0.1",
                                  "--dir",
                                  n.dir,
                                  "--appendonly",
                                  "yes",
                                  "--save",
                                  "",
                                  "--daemonize",
                                  "no",
                                  "--logfile",
                                  n.dir + "/redis.log"};
    if (cluster)
        argv.insert(argv.end(), {"--cluster-enabled", "yes", "--cluster-config-file", n.dir + "/nodes.conf",
                                 "--cluster-node-timeout", std::to_string(nodeTimeoutMs)});
    n.pid = fork();
    if (n.pid == 0) {
        setpgid(0, 0);                     // a Ctrl+C of the test is the test's to handle
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // and a test that dies takes its nodes along
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        Exec(argv);
    }
    nodes_.push_back(n);
    for (int i = 0; i < 200; ++i) {
        if (Cli(n.port, {"PING"}) == "PONG") return true;
        if (waitpid(n.pid, nullptr, WNOHANG) == n.pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (error)
        *error = "redis-server on port " + std::to_string(n.port) + " did not start (see " + n.dir + "/redis.log)";
    return false;
}

bool RedisNodes::StartSingle(std::string* error) { return StartNode(false, 0, error); }

bool RedisNodes::StartCluster(int masters, int replicas, int nodeTimeoutMs, std::string* error)
{
    const int count = masters * (1 + replicas);
    for (int i = 0; i < count; ++i)
        if (!StartNode(true, nodeTimeoutMs, error)) return false;
    std::vector<std::string> create{"redis-cli", "--cluster", "create"};
    for (const auto& n : nodes_) create.push_back("127.0.0.1:" + std::to_string(n.port));
    create.insert(create.end(), {"--cluster-replicas", std::to_string(replicas), "--cluster-yes"});
    const std::string made = Run(create, 30000);
    if (made.find("[OK] All 16384 slots covered") == std::string::npos) {
        if (error) *error = "redis-cli --cluster create did not cover every slot: " + made.substr(0, 400);
        return false;
    }
    if (!WaitClusterOk(30000)) {
        if (error) *error = "the cluster did not come up within 30 s";
        return false;
    }
    // Every replica in step with its master, so that WAIT is answered.
    const std::uint64_t deadline = NowMs() + 30000;
    for (const auto& n : nodes_) {
        for (;;) {
            const std::string info = Cli(n.port, {"INFO", "replication"});
            if (info.find("role:master") != std::string::npos
                || info.find("master_link_status:up") != std::string::npos)
                break;
            if (NowMs() > deadline) {
                if (error) *error = "a replica did not reach its master within 30 s";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return true;
}

std::string RedisNodes::Seeds() const
{
    std::string out;
    for (const auto& n : nodes_) {
        if (n.pid <= 0) continue;
        out += (out.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(n.port);
    }
    return out;
}

std::string RedisNodes::Cli(int port, const std::vector<std::string>& args, bool follow) const
{
    std::vector<std::string> argv{"redis-cli", "-h", "127.0.0.1", "-p", std::to_string(port)};
    if (follow) argv.push_back("-c");
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, 10000);
}

int RedisNodes::MasterOf(const std::string& key) const
{
    // Any node answers a GET for a slot it does not serve with MOVED to the
    // one that does (non-interactive redis-cli prints the error as it is).
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (nodes_[i].pid <= 0) continue;
        const std::string answer = Cli(nodes_[i].port, {"GET", key});
        if (answer.starts_with("CLUSTERDOWN")) return -1;
        if (!answer.starts_with("MOVED ")) return static_cast<int>(i);
        const int port = std::atoi(answer.c_str() + answer.rfind(':') + 1);
        for (std::size_t j = 0; j < nodes_.size(); ++j)
            if (nodes_[j].port == port) return static_cast<int>(j);
        return -1;
    }
    return -1;
}

bool RedisNodes::WaitClusterOk(int timeoutMs, int except) const
{
    const std::uint64_t deadline = NowMs() + static_cast<std::uint64_t>(timeoutMs);
    while (NowMs() < deadline) {
        bool ok = true;
        for (std::size_t i = 0; i < nodes_.size() && ok; ++i) {
            if (static_cast<int>(i) == except || nodes_[i].pid <= 0) continue;
            ok = Cli(nodes_[i].port, {"CLUSTER", "INFO"}).find("cluster_state:ok") != std::string::npos;
        }
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void RedisNodes::Kill(int index)
{
    Node& n = nodes_[static_cast<std::size_t>(index)];
    if (n.pid <= 0) return;
    kill(n.pid, SIGKILL);
    waitpid(n.pid, nullptr, 0);
    n.pid = -1;
}

void RedisNodes::StopAll()
{
    for (auto& n : nodes_)
        if (n.pid > 0) kill(n.pid, SIGTERM);
    const std::uint64_t deadline = NowMs() + 5000;
    for (auto& n : nodes_) {
        if (n.pid <= 0) continue;
        while (waitpid(n.pid, nullptr, WNOHANG) == 0 && NowMs() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (waitpid(n.pid, nullptr, WNOHANG) == 0) {
            kill(n.pid, SIGKILL);
            waitpid(n.pid, nullptr, 0);
        }
        n.pid = -1;
    }
}

}  // namespace parlino::directory::lab
