// The loop and the datagram I/O of one server thread.
#include "Worker.h"

#include "RedisClient.h"
#include "RedisCluster.h"
#include "RedisSchema.h"
#include "Server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace parlino::directory {
namespace {

constexpr std::size_t Batch = 64;
constexpr std::size_t MaxPerWakeup = 4096;  // then look at hashes, Redis and the stop flag again

sockaddr_in ReplyAddress(std::uint32_t to, std::uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(to);
    sa.sin_port = htons(port);
    return sa;
}

}  // namespace

Worker::Worker(Server& server, int index, int socket)
    : s_(server)
    , index_(index)
    , socket_(socket)
{
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) throw std::runtime_error("eventfd failed");
    schema_ = s_.schema_.get();
    if (s_.clusterMap_)
        redis_ = MakeRedisCluster(*s_.clusterMap_, s_.clusterSeeds_, s_.options_.redisTimeoutMs, *s_.redisHealth_);
    else if (s_.redisTarget_)
        redis_ = MakeSingleRedis(*s_.redisTarget_, s_.options_.redisTimeoutMs, *s_.redisHealth_);
}

Worker::~Worker()
{
    redis_.reset();
    if (wakeFd_ >= 0) close(wakeFd_);
}

Worker::Registration::~Registration()
{
    // The payload and the word are the clear word.
    std::fill(payload.begin(), payload.end(), '\0');
    std::fill(word.begin(), word.end(), '\0');
}

void Worker::Wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wakeFd_, &one, sizeof one);
}

bool Worker::StoreReady() const { return !redis_ || s_.redisHealth_->AllUp(); }

void Worker::Run()
{
    const bool hashes = index_ == 0;
    std::vector<pollfd> fds;
    while (!s_.stopping_.load(std::memory_order_relaxed)) {
        s_.heartbeats_[static_cast<std::size_t>(index_)].store(s_.NowMs(), std::memory_order_relaxed);
        int timeout = 1000;
        if (redis_) timeout = std::min(timeout, redis_->Tick());
        fds.assign({{socket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {hashes ? s_.hashes_->eventFd() : -1, POLLIN, 0}});
        if (redis_) redis_->AddPollFds(fds);
        const int n = poll(fds.data(), fds.size(), timeout);
        if (n < 0) continue;
        if (fds[1].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] auto r = read(wakeFd_, &count, sizeof count);
        }
        if (redis_) redis_->HandlePoll(std::span<const pollfd>(fds).subspan(3));
        if (fds[2].revents & POLLIN) HashesFinished();
        if (fds[0].revents & POLLIN) ReadDatagrams();
        if (redis_) redis_->Flush();
        Flush();
    }
}

void Worker::ReadDatagrams()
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
        s_.stats_.received.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
        for (int i = 0; i < n; ++i) {
            const auto& h = msgs[i].msg_hdr;
            if ((h.msg_flags & MSG_TRUNC) || h.msg_namelen < sizeof(sockaddr_in) || from[i].sin_family != AF_INET) {
                s_.stats_.Drop(DropCount::Malformed);
                continue;
            }
            Peer peer;
            peer.address = ntohl(from[i].sin_addr.s_addr);
            peer.replyPort = wire::ReplyPort;
            for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&h), c))
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info;
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    peer.local = ntohl(info.ipi_addr.s_addr);
                }
            Handle({buffers[i], msgs[i].msg_len}, peer, ntohs(from[i].sin_port));
        }
        handled += static_cast<std::size_t>(n);
        // The Redis commands of this batch go out together.
        if (redis_) {
            SendQueries();
            redis_->Flush();
        }
        Flush();
        if (static_cast<std::size_t>(n) < Batch) break;
    }
}

void Worker::Queue(Peer to, Bytes bytes)
{
    outgoing_.push_back({to, std::move(bytes)});
    if (outgoing_.size() >= Batch) Flush();
}

void Worker::Flush()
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
            to[i] = ReplyAddress(o.to.address, o.to.replyPort);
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
        if (sent > 0) {
            s_.stats_.replies.fetch_add(static_cast<std::uint64_t>(sent), std::memory_order_relaxed);
            done += static_cast<std::size_t>(sent);
        }
        if (sent < static_cast<int>(n)) done += 1;  // skip the one that failed
    }
    outgoing_.clear();
}

}  // namespace parlino::directory
