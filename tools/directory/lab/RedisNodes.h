#pragma once
// Redis servers on loopback for the tests and the benchmark (never part of the
// server): one, or a cluster of masters and replicas made with
// `redis-cli --cluster create`, each node in a folder of its own under the
// given one, with its append-only file. Every node is stopped (SIGTERM, then
// SIGKILL) when the object goes, also when a test fails half way.

#include <sys/types.h>

#include <string>
#include <vector>

namespace parlino::directory::lab {

class RedisNodes
{
public:
    struct Node {
        pid_t pid = -1;
        int port = 0;
        std::string dir;
    };

    explicit RedisNodes(std::string folder)
        : folder_(std::move(folder))
    {
    }
    ~RedisNodes() { StopAll(); }
    RedisNodes(const RedisNodes&) = delete;
    RedisNodes& operator=(const RedisNodes&) = delete;

    // redis-server and redis-cli can be run; else why not, in plain words.
    static bool Available(std::string* why);

    bool StartSingle(std::string* error);
    // masters x (1 + replicas) nodes; nodeTimeoutMs is the cluster's own
    // time to tell a node lost. Returns once every slot is served and every
    // replica has its master's data.
    bool StartCluster(int masters, int replicas, int nodeTimeoutMs, std::string* error);

    const std::vector<Node>& nodes() const { return nodes_; }
    std::string Seeds() const;  // "127.0.0.1:P,127.0.0.1:Q,..."
    // redis-cli against one node (-c follows redirections); what it printed,
    // trailing newline removed. Gives up after 10 s.
    std::string Cli(int port, const std::vector<std::string>& args, bool follow = false) const;
    // The node (an index into nodes()) that serves the key now, -1 when none does.
    int MasterOf(const std::string& key) const;
    // Until every node but `except` says the cluster is ok, within the time.
    bool WaitClusterOk(int timeoutMs, int except = -1) const;
    void Kill(int index);  // SIGKILL, as a crash
    bool Alive(int index) const { return nodes_[static_cast<std::size_t>(index)].pid > 0; }
    void StopAll();

private:
    bool StartNode(bool cluster, int nodeTimeoutMs, std::string* error);
    std::string folder_;
    std::vector<Node> nodes_;
};

}  // namespace parlino::directory::lab
