#pragma once
// One datagram thread of the server (see Server.h): its socket, its batches
// of replies, its Redis client, and the handling of each request. Worker 0
// also takes the finished hashes.
//
//   Worker.cpp          the loop and the datagram I/O
//   WorkerRequests.cpp  what each request gets
//   WorkerStore.cpp     the store behind it: SQLite (at once) or Redis (later)

#include "HashPool.h"
#include "IdTable.h"
#include "Request.h"
#include "Store.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace parlino::directory {

class RedisClient;
class RedisSchema;
class Server;

std::uint64_t WallMs();  // the shared clock of the guessing state

class Worker
{
public:
    Worker(Server& server, int index, int socket);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void Run();               // until the server stops
    void Wake();              // from another thread
    bool StoreReady() const;  // every link of its store answers

private:
    // A requester: its address, our address that its datagram came to (replies
    // leave from there, or the program would not take them) and where the
    // reply goes: UDP 18231 of the address, or for a marked request with a
    // cookie we took (proven), the port it came from.
    struct Peer {
        std::uint32_t address = 0;
        std::uint32_t local = 0;  // 0: unknown, the kernel picks
        std::uint16_t replyPort = 0;
        bool proven = false;
    };
    struct Outgoing {
        Peer to;
        Bytes bytes;
    };
    // A registration, from its arrival to its answer.
    struct Registration {
        std::uint64_t key = 0;
        std::string normalizedId;
        Tag tag{};
        Peer from;
        std::uint16_t chatPort = 0;
        std::uint8_t opcode = 0;
        std::string payload;  // holds the clear word: wiped when it goes
        std::string word;
        std::string id;  // as sent
        bool hasDevice = false;
        DeviceVerifier device{};  // made with the request's device token
        // What the store said, once it was asked (looked).
        bool looked = false;
        std::uint32_t storeUsed = 0;  // wall clock; 0: unknown (on probation: made)
        bool probation = false;
        std::uint32_t storeDeviceCheck = 0;  // DeviceCheck of the stored verifier, 0: none
        std::uint32_t owner = 0;             // the address that holds or last held the ID
        ~Registration();
    };
    using RegistrationPtr = std::shared_ptr<Registration>;

    // What the store holds for a registration's ID.
    struct Stored {
        StoreResult result = StoreResult::Error;
        BindingRecord binding;
        std::uint32_t presenceOwner = 0;  // the address of the presence, 0: none
        bool hasGuesses = false;          // the shared guessing state, in Redis
        Guesses guesses;
    };

    // Worker.cpp
    void ReadDatagrams();
    void Queue(Peer to, Bytes bytes);
    void Flush();

    // WorkerRequests.cpp
    static std::uint64_t LimitKey(const Peer& p);  // its source for SourceLimiter
    void Handle(std::span<const std::uint8_t> datagram, Peer from, std::uint16_t sourcePort);
    void HandleRegistration(const Request& r, Peer from);
    void HandleQuery(const Request& r, Peer from);
    void HandleUnregistration(const Request& r, Peer from);
    void SendCookie(Peer to, std::uint16_t sourcePort);
    void AnswerQuery(std::string_view id, Peer from, const Location* where);
    void LookedUp(const RegistrationPtr& reg, const Stored& stored);
    void MayHash(const RegistrationPtr& reg, const Stored& stored, bool owner);
    void Mirror(std::uint64_t key, const Guesses* shared);
    void Submit(const RegistrationPtr& reg, HashJob::Kind kind, std::string storedHash);
    void HashesFinished();
    void Accept(const RegistrationPtr& reg);
    void PutInForce(const RegistrationPtr& reg);
    void WrongWord(const RegistrationPtr& reg, bool owner);
    void Refuse(std::string_view id, Peer from, std::uint64_t key);

    // WorkerStore.cpp: each calls back at once (SQLite) or when Redis answers,
    // and not at all when the store cannot answer (counted as waiting).
    bool Shared() const { return redis_ != nullptr; }
    void LookUp(const RegistrationPtr& reg, std::function<void(const Stored&)> done);
    void CreateBinding(const RegistrationPtr& reg, std::string hash, std::function<void(StoreResult)> done);
    void TouchBinding(const Registration& reg, bool confirm);
    void StoreDevice(const Registration& reg, bool probation);
    void SetPresence(const RegistrationPtr& reg, std::function<void()> done);
    void SendQueries();  // the queries of this batch, in one round trip
    void Unregister(const Request& r, Peer from);
    // Shared guessing state (Redis): take the turn to hash, count a wrong word,
    // forget after a right one. done gets the state as it now is.
    void AdmitGuess(const Registration& reg, bool owner, std::function<void(bool admitted, const Guesses&)> done);
    void SharedWrongWord(const Registration& reg, bool owner);
    void SharedRightWord(const Registration& reg, bool owner);
    // The shared allowance of new IDs this second (Redis); done(true) when one was taken.
    void TakeSharedNewId(bool proven, std::function<void(bool)> done);

    Server& s_;
    int index_;
    int socket_;
    int wakeFd_ = -1;
    std::vector<Outgoing> outgoing_;
    struct PendingQuery {
        std::string asked;  // the ID as sent
        Peer from;
        std::string key;
        bool unregistration = false;
    };
    std::vector<PendingQuery> queries_;
    const RedisSchema* schema_ = nullptr;
    std::unique_ptr<RedisClient> redis_;  // last: its callbacks may still queue replies while it goes
};

}  // namespace parlino::directory
