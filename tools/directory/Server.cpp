#include "Server.h"

#include "RedisStore.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace parlino::directory {
namespace {

constexpr std::size_t Batch = 64;
constexpr std::size_t MaxPerWakeup = 4096;  // then look at signals and hashes again
constexpr std::size_t MaxHashQueue = 256;
constexpr std::size_t MaxRefusedTags = 65536;
constexpr std::uint32_t TagRetention = 3600;  // keep a verified tag an hour past its last use
constexpr unsigned MaxLogLinesPerSecond = 20;

std::uint64_t MonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

bool Replyable(std::uint32_t a)
{
    // No replies to 0.0.0.0, multicast, reserved or broadcast sources.
    return a != 0 && (a >> 28) != 0xE && (a >> 28) != 0xF;
}

sockaddr_in ReplyAddress(std::uint32_t to)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(to);
    sa.sin_port = htons(wire::ReplyPort);
    return sa;
}

}  // namespace

std::string LogQuote(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

Server::Server(Options options)
    : options_(std::move(options))
    , table_(options_.maxIds)
    , limiter_(options_.rate, options_.burst)
{
}

Server::~Server()
{
    hashes_.reset();  // joins the hashing threads
    if (socket_ >= 0) close(socket_);
    if (signalFd_ >= 0) close(signalFd_);
}

std::uint64_t Server::NowMs() const { return MonotonicMs() - startMs_; }
// Starts at 1 so that 0 can mean "never".
std::uint32_t Server::NowSeconds() const { return static_cast<std::uint32_t>(NowMs() / 1000) + 1; }

bool Server::Start()
{
    startMs_ = MonotonicMs();
    std::string error;
    std::string storeText;
    if (!options_.redis.empty()) {
        redis_ = OpenRedisStore(options_.redis, error);
        if (!redis_) {
            std::fprintf(stderr, "parlino-directory: cannot use Redis %s: %s\n", options_.redis.c_str(), error.c_str());
            return false;
        }
        bindings_ = redis_.get();
        storeText = "bindings and presence in " + redis_->Describe();
    } else {
        std::string path = options_.database;
        if (path.empty()) path = DefaultDatabasePath(error);
        if (!path.empty()) sqlite_ = OpenSqliteStore(path, error);
        if (!sqlite_) {
            std::fprintf(stderr, "parlino-directory: cannot open the database %s: %s\n", path.c_str(), error.c_str());
            return false;
        }
        bindings_ = sqlite_.get();
        storeText = "bindings in " + sqlite_->Describe() + ", presence in memory";
    }

    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        std::fprintf(stderr, "parlino-directory: socket: %s\n", std::strerror(errno));
        return false;
    }
    // No SO_REUSEADDR: on Linux it would let a second server take the same UDP
    // port and split the clients between two states. Instances that share Redis
    // may share the port on purpose.
    const int one = 1;
    if (redis_) setsockopt(socket_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    // Learn which of our addresses each datagram came to, to answer from it.
    setsockopt(socket_, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    const int buffer = 4 << 20;
    setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(options_.listenAddress);
    sa.sin_port = htons(options_.listenPort);
    if (bind(socket_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        std::fprintf(stderr, "parlino-directory: cannot listen on %s:%u: %s\n",
                     FormatIpv4(options_.listenAddress).c_str(), options_.listenPort, std::strerror(errno));
        return false;
    }
    socklen_t len = sizeof sa;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&sa), &len);

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    signalFd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd_ < 0) {
        std::fprintf(stderr, "parlino-directory: signalfd: %s\n", std::strerror(errno));
        return false;
    }

    int threads = options_.hashThreads;
    if (threads <= 0) threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
    hashes_ = std::make_unique<HashPool>(threads, options_.hashCost, MaxHashQueue);

    std::fprintf(stderr,
                 "parlino-directory " PARLINO_VERSION " started: listening on %s:%u, %s, presence ttl %u s, "
                 "rate %g/s burst %g per source, %d hash thread(s), hash cost %s\n",
                 FormatIpv4(ntohl(sa.sin_addr.s_addr)).c_str(), ntohs(sa.sin_port), storeText.c_str(),
                 options_.presenceTtl, options_.rate, options_.burst, threads, ToString(options_.hashCost));
    return true;
}

int Server::Run()
{
    pollfd fds[3] = {{socket_, POLLIN, 0}, {hashes_->eventFd(), POLLIN, 0}, {signalFd_, POLLIN, 0}};
    const char* reason = "?";
    for (;;) {
        const int n = poll(fds, 3, 1000);
        if (n < 0 && errno != EINTR) {
            std::fprintf(stderr, "parlino-directory: poll: %s\n", std::strerror(errno));
            return 1;
        }
        if (n > 0 && (fds[2].revents & POLLIN)) {
            signalfd_siginfo info{};
            if (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                reason = info.ssi_signo == SIGTERM ? "SIGTERM" : "SIGINT";
                break;
            }
        }
        if (n > 0 && (fds[1].revents & POLLIN)) HashesFinished();
        if (n > 0 && (fds[0].revents & POLLIN)) ReadDatagrams();
        Flush();
        Tick();
    }
    hashes_.reset();
    std::fprintf(stderr,
                 "parlino-directory stopped (%s): %llu datagrams, %llu replies, %llu malformed, "
                 "%llu over rate, %llu dropped busy, %llu refused\n",
                 reason, static_cast<unsigned long long>(stats_.received),
                 static_cast<unsigned long long>(stats_.replies), static_cast<unsigned long long>(stats_.malformed),
                 static_cast<unsigned long long>(stats_.limited), static_cast<unsigned long long>(stats_.busy),
                 static_cast<unsigned long long>(stats_.refused));
    return 0;
}

void Server::ReadDatagrams()
{
    static thread_local std::uint8_t buffers[Batch][MaxDatagramSize + 1];
    mmsghdr msgs[Batch];
    iovec iovs[Batch];
    sockaddr_in from[Batch];
    alignas(cmsghdr) static thread_local char control[Batch][CMSG_SPACE(sizeof(in_pktinfo))];
    std::size_t handled = 0;
    while (handled < MaxPerWakeup) {
        for (std::size_t i = 0; i < Batch; ++i) {
            iovs[i] = {buffers[i], sizeof buffers[i]};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_iov = &iovs[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            msgs[i].msg_hdr.msg_name = &from[i];
            msgs[i].msg_hdr.msg_namelen = sizeof from[i];
            msgs[i].msg_hdr.msg_control = control[i];
            msgs[i].msg_hdr.msg_controllen = sizeof control[i];
        }
        const int n = recvmmsg(socket_, msgs, Batch, MSG_DONTWAIT, nullptr);
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) {
            ++stats_.received;
            const auto& h = msgs[i].msg_hdr;
            if ((h.msg_flags & MSG_TRUNC) || h.msg_namelen < sizeof(sockaddr_in) || from[i].sin_family != AF_INET) {
                ++stats_.malformed;
                continue;
            }
            Peer peer;
            peer.address = ntohl(from[i].sin_addr.s_addr);
            for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&h), c))
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info;
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    peer.local = ntohl(info.ipi_addr.s_addr);
                }
            Handle({buffers[i], msgs[i].msg_len}, peer);
        }
        handled += static_cast<std::size_t>(n);
        Flush();
        if (static_cast<std::size_t>(n) < Batch) break;
    }
}

void Server::Handle(std::span<const std::uint8_t> datagram, Peer from)
{
    if (!Replyable(from.address)) {
        ++stats_.malformed;
        return;
    }
    if (!limiter_.Allow(from.address, NowMs())) {
        ++stats_.limited;
        return;
    }
    const auto request = DecodeRequest(datagram);
    if (!request) {
        ++stats_.malformed;
        return;
    }
    switch (request->kind) {
    case RequestKind::Registration:
        HandleRegistration(*request, from);
        break;
    case RequestKind::Query:
        HandleQuery(*request, from);
        break;
    case RequestKind::Unregistration:
        HandleUnregistration(*request, from);
        break;
    }
}

void Server::HandleRegistration(const Request& r, Peer from)
{
    const std::string id = NormalizeId(r.id);
    const std::uint64_t key = keyer_.IdKey(id);
    const Tag tag = keyer_.PairTag(id, r.word);
    if (IdEntry* e = table_.Find(key); e && e->hasTag && Keyer::Equal(e->tag, tag)) {
        Accept(key, id, tag, from, r.port, BuildRegistrationReply(r));
        return;
    }
    if (auto it = refusedTags_.find(key); it != refusedTags_.end() && Keyer::Equal(it->second, tag)) {
        Refuse(key, tag, r.id, from);
        return;
    }
    if (!redis_ && !RoomFor(key)) {  // presence needs an entry: no hashing for nothing
        ++stats_.busy;
        return;
    }
    if (pending_.contains(key)) {  // already being hashed: the client will resend
        ++stats_.busy;
        return;
    }
    auto job = std::make_unique<HashJob>();
    std::string hash;
    switch (bindings_->Lookup(id, hash)) {
    case StoreResult::Found:
        job->kind = HashJob::Kind::Verify;
        job->storedHash = std::move(hash);
        break;
    case StoreResult::Missing:
        job->kind = HashJob::Kind::Create;
        break;
    default:
        ++stats_.busy;
        return;
    }
    job->key = key;
    job->normalizedId = id;
    job->word.assign(r.word);
    job->payload.assign(r.payload);
    job->id.assign(r.id);
    job->opcode = r.opcode;
    job->source = from.address;
    job->local = from.local;
    job->chatPort = r.port;
    SubmitHash(std::move(job));
}

bool Server::SubmitHash(std::unique_ptr<HashJob> job)
{
    const std::uint64_t key = job->key;
    if (!hashes_->Submit(std::move(job))) {
        ++stats_.busy;
        return false;
    }
    pending_.insert(key);
    return true;
}

void Server::HashesFinished()
{
    for (auto& job : hashes_->TakeFinished()) {
        pending_.erase(job->key);
        const Tag tag = keyer_.PairTag(job->normalizedId, job->word);
        auto reply = [&] { return wire::BuildDatagram(job->opcode, {job->payload}); };
        const Peer from{job->source, job->local};
        if (job->kind == HashJob::Kind::Verify) {
            if (job->verified)
                Accept(job->key, job->normalizedId, tag, from, job->chatPort, reply());
            else
                Refuse(job->key, tag, job->id, from);
            continue;
        }
        if (!job->verified) {  // hashing failed (out of memory)
            ++stats_.busy;
            continue;
        }
        switch (bindings_->Create(job->normalizedId, job->newHash)) {
        case StoreResult::Created:
            Accept(job->key, job->normalizedId, tag, from, job->chatPort, reply());
            break;
        case StoreResult::Exists: {
            // Another instance bound the ID first: verify against its binding.
            std::string hash;
            if (bindings_->Lookup(job->normalizedId, hash) == StoreResult::Found) {
                job->kind = HashJob::Kind::Verify;
                job->storedHash = std::move(hash);
                job->newHash.clear();
                SubmitHash(std::move(job));
            } else {
                ++stats_.busy;
            }
            break;
        }
        default:
            ++stats_.busy;
            break;
        }
    }
}

void Server::Accept(std::uint64_t key, const std::string& id, const Tag& tag, Peer from, std::uint16_t chatPort,
                    Bytes reply)
{
    const std::uint32_t now = NowSeconds();
    IdEntry* e = RoomFor(key) ? table_.FindOrCreate(key) : nullptr;
    if (redis_) {
        // Presence is shared; the local entry only caches the verified tag.
        if (!redis_->SetPresence(id, {from.address, chatPort}, options_.presenceTtl)) {
            ++stats_.busy;
            return;
        }
    } else if (!e) {
        ++stats_.busy;
        return;
    }
    if (e) {
        e->tag = tag;
        e->hasTag = true;
        e->lastSeen = now;
        e->address = from.address;
        e->port = chatPort;
        e->online = !redis_;
    }
    refusedTags_.erase(key);
    Queue(from, std::move(reply));
}

bool Server::RoomFor(std::uint64_t key)
{
    if (table_.Find(key) || table_.size() < table_.capacity()) return true;
    const std::uint32_t now = NowSeconds();
    if (now - lastSweep_ >= 10) {
        lastSweep_ = now;
        table_.Sweep(now, options_.presenceTtl, TagRetention);
        if (table_.size() < table_.capacity()) return true;
    }
    if (lastFullWarning_ == 0 || now - lastFullWarning_ >= 60) {
        lastFullWarning_ = now;
        std::fprintf(stderr, "parlino-directory: %zu IDs in memory, the most --max-ids allows; new IDs wait\n",
                     table_.size());
    }
    return false;
}

void Server::Refuse(std::uint64_t key, const Tag& tag, std::string_view id, Peer from)
{
    ++stats_.refused;
    if (refusedTags_.size() >= MaxRefusedTags) refusedTags_.clear();
    refusedTags_[key] = tag;
    const std::uint32_t now = NowSeconds();
    if (now != logSecond_) {
        logSecond_ = now;
        logsThisSecond_ = 0;
    }
    if (++logsThisSecond_ <= MaxLogLinesPerSecond)
        std::fprintf(stderr, "parlino-directory: refused binding: ID %s from %s is bound to another security word\n",
                     LogQuote(id).c_str(), FormatIpv4(from.address).c_str());
    else
        ++logsSuppressed_;
    Queue(from, BuildRefusedReply(id));
}

void Server::HandleQuery(const Request& r, Peer from)
{
    const std::string id = NormalizeId(r.id);
    std::optional<Location> where;
    if (redis_) {
        where = redis_->GetPresence(id);
    } else if (const IdEntry* e = table_.Find(keyer_.IdKey(id));
               e && table_.IsOnline(*e, NowSeconds(), options_.presenceTtl)) {
        where = Location{e->address, e->port};
    }
    // The reply echoes the ID as asked: the program compares it ignoring case.
    Queue(from, where ? BuildQueryReply(r.id, where->address, where->port) : BuildQueryReply(r.id));
}

void Server::HandleUnregistration(const Request& r, Peer from)
{
    const std::string id = NormalizeId(r.id);
    if (redis_) {
        redis_->ClearPresenceAt(id, from.address);
    } else if (IdEntry* e = table_.Find(keyer_.IdKey(id)); e && e->online && e->address == from.address) {
        e->online = false;
    }
    Queue(from, BuildUnregistrationReply(r.id));
}

void Server::Queue(Peer to, Bytes bytes)
{
    outgoing_.push_back({to, std::move(bytes)});
    if (outgoing_.size() >= Batch) Flush();
}

void Server::Flush()
{
    std::size_t done = 0;
    while (done < outgoing_.size()) {
        const std::size_t n = std::min(Batch, outgoing_.size() - done);
        mmsghdr msgs[Batch];
        iovec iovs[Batch];
        sockaddr_in to[Batch];
        alignas(cmsghdr) char control[Batch][CMSG_SPACE(sizeof(in_pktinfo))];
        for (std::size_t i = 0; i < n; ++i) {
            auto& o = outgoing_[done + i];
            to[i] = ReplyAddress(o.to.address);
            iovs[i] = {o.bytes.data(), o.bytes.size()};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_name = &to[i];
            msgs[i].msg_hdr.msg_namelen = sizeof to[i];
            msgs[i].msg_hdr.msg_iov = &iovs[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            if (o.to.local != 0) {  // answer from the address the request came to
                std::memset(control[i], 0, sizeof control[i]);
                msgs[i].msg_hdr.msg_control = control[i];
                msgs[i].msg_hdr.msg_controllen = sizeof control[i];
                cmsghdr* c = CMSG_FIRSTHDR(&msgs[i].msg_hdr);
                c->cmsg_level = IPPROTO_IP;
                c->cmsg_type = IP_PKTINFO;
                c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
                in_pktinfo info{};
                info.ipi_spec_dst.s_addr = htonl(o.to.local);
                std::memcpy(CMSG_DATA(c), &info, sizeof info);
            }
        }
        const int sent = sendmmsg(socket_, msgs, static_cast<unsigned>(n), MSG_DONTWAIT);
        // A reply that cannot go (full buffer, unreachable) is not retried: the
        // client resends its request.
        if (sent > 0) stats_.replies += static_cast<std::uint64_t>(sent);
        if (sent > 0) done += static_cast<std::size_t>(sent);
        if (sent < static_cast<int>(n)) done += 1;  // skip the one that failed
    }
    outgoing_.clear();
}

void Server::Tick()
{
    const std::uint32_t now = NowSeconds();
    if (now != logSecond_ && logsSuppressed_ > 0) {
        std::fprintf(stderr, "parlino-directory: %llu more refused bindings not logged\n",
                     static_cast<unsigned long long>(logsSuppressed_));
        logsSuppressed_ = 0;
    }
    if (now != lastTick_) {  // a tenth of the table each second
        lastTick_ = now;
        table_.SweepSome(now, options_.presenceTtl, TagRetention, 10);
    }
}

}  // namespace parlino::directory
