#pragma once
// Redis Cluster routing, the part that is ours: the slot of a key (CRC16 of
// its hash tag, so that the keys of one ID, "...{ID}...", lie in one slot), the
// map of slots to masters read from CLUSTER SLOTS, and the MOVED and ASK
// redirections a node answers with when a slot is elsewhere. Pure logic; the
// links that use it are in RedisCluster.h.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct redisReply;

namespace parlino::directory::cluster {

inline constexpr int SlotCount = 16384;

// CRC16-CCITT (XMODEM), the checksum Redis Cluster hashes keys with.
std::uint16_t Crc16(std::string_view data);
// The slot of a key: of the text between the first "{" and the next "}" when
// that text is not empty, else of the whole key.
int KeySlot(std::string_view key);

struct NodeAddress {
    std::string host;
    int port = 0;
    bool operator==(const NodeAddress&) const = default;
    std::string Text() const { return host + ":" + std::to_string(port); }
};
// "HOST:PORT" (the last colon splits, for IPv6 hosts); nullopt when malformed.
std::optional<NodeAddress> ParseNodeAddress(std::string_view text);

struct Redirect {
    enum class Kind { Moved, Ask };
    Kind kind = Kind::Moved;
    int slot = 0;
    NodeAddress node;
};
// "MOVED 3999 127.0.0.1:6381" / "ASK 3999 127.0.0.1:6381"; nullopt for any
// other error text.
std::optional<Redirect> ParseRedirect(std::string_view errorText);

class SlotMap
{
public:
    SlotMap() { owner_.fill(-1); }
    // The reply to CLUSTER SLOTS: [[start, end, [host, port, ...], replicas...], ...].
    // A master announced with an empty host is the node that was asked.
    // False (and the map unchanged) when the reply is not of that shape.
    bool Load(const redisReply* reply, const std::string& askedHost, std::string* error = nullptr);
    // The master of a slot (an index into nodes()), -1 when none.
    int NodeOf(int slot) const { return slot >= 0 && slot < SlotCount ? owner_[static_cast<std::size_t>(slot)] : -1; }
    int NodeOfKey(std::string_view key) const { return NodeOf(KeySlot(key)); }
    // After MOVED: the slot is served by node from now on; its index.
    int Move(int slot, const NodeAddress& node);
    int IndexOf(const NodeAddress& node) const;
    const std::vector<NodeAddress>& nodes() const { return nodes_; }
    bool Complete() const;  // every slot has a master

private:
    int Add(const NodeAddress& node);
    std::vector<NodeAddress> nodes_;
    std::array<std::int16_t, SlotCount> owner_;
};

}  // namespace parlino::directory::cluster
