#pragma once
// One datagram thread of the server (see Server.h): its socket, its batches
// of replies, its Redis link, and the handling of each request. Worker 0 also
// takes the finished hashes.

#include "HashPool.h"
#include "IdTable.h"
#include "Request.h"
#include "Store.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace parlino::directory {

class RedisLink;
class Server;

class Worker
{
public:
    Worker(Server& server, int index, int socket);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void Run();   // until the server stops
    void Wake();  // from another thread

private:
    // A requester: its address, and our address that its datagram came to
    // (replies leave from there, or the program would not take them).
    struct Peer {
        std::uint32_t address = 0;
        std::uint32_t local = 0;  // 0: unknown, the kernel picks
    };
    struct Outgoing {
        Peer to;
        Bytes bytes;
    };
    // A registration whose word is right, to be put in force.
    struct Accepted {
        std::uint64_t key = 0;
        std::string normalizedId;
        Tag tag{};
        Peer from;
        std::uint16_t chatPort = 0;
        std::uint8_t opcode = 0;
        std::string payload;
        std::string id;               // as sent
        std::uint32_t storeUsed = 0;  // the binding's last use as stored, 0: unknown
        ~Accepted();
    };

    void ReadDatagrams();
    void Handle(std::span<const std::uint8_t> datagram, Peer from);
    void HandleRegistration(const Request& r, Peer from);
    void HandleQuery(const Request& r, Peer from);
    void HandleUnregistration(const Request& r, Peer from);
    void AnswerQuery(std::string_view id, Peer from, const Location* where);
    void SendQueries();  // Redis: the queries of this batch in one MGET
    // The binding as stored (or missing), for a registration that needs a hash.
    void LookedUp(std::unique_ptr<HashJob> job, StoreResult result, const BindingRecord& record,
                  std::uint32_t presenceOwner);
    void Submit(std::unique_ptr<HashJob> job);
    void HashesFinished();
    void Created(std::unique_ptr<HashJob> job);
    void Accept(const Accepted& a);
    void PutInForce(const Accepted& a);
    void WrongWord(const HashJob& job, const Tag& tag);
    void Refuse(std::string_view id, Peer from);
    void Queue(Peer to, Bytes bytes);
    void Flush();

    Server& s_;
    int index_;
    int socket_;
    int wakeFd_ = -1;
    std::vector<Outgoing> outgoing_;
    struct PendingQuery {
        std::string asked;  // the ID as sent
        Peer from;
        std::string key;
    };
    std::vector<PendingQuery> queries_;
    std::unique_ptr<RedisLink> redis_;  // last: its callbacks may still queue replies while it goes
};

}  // namespace parlino::directory
