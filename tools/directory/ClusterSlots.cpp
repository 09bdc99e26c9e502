#include "ClusterSlots.h"

#include <hiredis/hiredis.h>

#include <charconv>

namespace parlino::directory::cluster {

std::uint16_t Crc16(std::string_view data)
{
    std::uint16_t crc = 0;
    for (unsigned char byte : data) {
        crc = static_cast<std::uint16_t>(crc ^ (static_cast<std::uint16_t>(byte) << 8));
        for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

int KeySlot(std::string_view key)
{
    if (const auto open = key.find('{'); open != std::string_view::npos) {
        const auto close = key.find('}', open + 1);
        if (close != std::string_view::npos && close > open + 1) key = key.substr(open + 1, close - open - 1);
    }
    return Crc16(key) & (SlotCount - 1);
}

std::optional<NodeAddress> ParseNodeAddress(std::string_view text)
{
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    int port = 0;
    const auto portText = text.substr(colon + 1);
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() || port < 1 || port > 65535)
        return std::nullopt;
    return NodeAddress{std::string(text.substr(0, colon)), port};
}

std::optional<Redirect> ParseRedirect(std::string_view text)
{
    Redirect r;
    if (text.starts_with("MOVED ")) {
        r.kind = Redirect::Kind::Moved;
        text.remove_prefix(6);
    } else if (text.starts_with("ASK ")) {
        r.kind = Redirect::Kind::Ask;
        text.remove_prefix(4);
    } else {
        return std::nullopt;
    }
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto slotText = text.substr(0, space);
    const auto [end, ec] = std::from_chars(slotText.data(), slotText.data() + slotText.size(), r.slot);
    if (slotText.empty() || ec != std::errc() || end != slotText.data() + slotText.size() || r.slot < 0
        || r.slot >= SlotCount)
        return std::nullopt;
    const auto node = ParseNodeAddress(text.substr(space + 1));
    if (!node) return std::nullopt;
    r.node = *node;
    return r;
}

int SlotMap::IndexOf(const NodeAddress& node) const
{
    for (std::size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i] == node) return static_cast<int>(i);
    return -1;
}

int SlotMap::Add(const NodeAddress& node)
{
    if (const int i = IndexOf(node); i >= 0) return i;
    nodes_.push_back(node);
    return static_cast<int>(nodes_.size() - 1);
}

int SlotMap::Move(int slot, const NodeAddress& node)
{
    const int i = Add(node);
    if (slot >= 0 && slot < SlotCount) owner_[static_cast<std::size_t>(slot)] = static_cast<std::int16_t>(i);
    return i;
}

bool SlotMap::Complete() const
{
    for (auto o : owner_)
        if (o < 0) return false;
    return true;
}

bool SlotMap::Load(const redisReply* reply, const std::string& askedHost, std::string* error)
{
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (!reply || reply->type != REDIS_REPLY_ARRAY) return fail("CLUSTER SLOTS did not answer with a list");
    SlotMap next;
    for (std::size_t i = 0; i < reply->elements; ++i) {
        const redisReply* range = reply->element[i];
        if (!range || range->type != REDIS_REPLY_ARRAY || range->elements < 3)
            return fail("a slot range of another shape");
        const redisReply* first = range->element[0];
        const redisReply* last = range->element[1];
        const redisReply* master = range->element[2];
        if (first->type != REDIS_REPLY_INTEGER || last->type != REDIS_REPLY_INTEGER || first->integer < 0
            || last->integer >= SlotCount || first->integer > last->integer)
            return fail("a slot range out of bounds");
        if (master->type != REDIS_REPLY_ARRAY || master->elements < 2 || master->element[0]->type != REDIS_REPLY_STRING
            || master->element[1]->type != REDIS_REPLY_INTEGER || master->element[1]->integer < 1
            || master->element[1]->integer > 65535)
            return fail("a master of another shape");
        NodeAddress node{std::string(master->element[0]->str, master->element[0]->len),
                         static_cast<int>(master->element[1]->integer)};
        if (node.host.empty()) node.host = askedHost;
        const int index = next.Add(node);
        for (long long s = first->integer; s <= last->integer; ++s)
            next.owner_[static_cast<std::size_t>(s)] = static_cast<std::int16_t>(index);
    }
    *this = std::move(next);
    return true;
}

}  // namespace parlino::directory::cluster
