#include "RedisSchema.h"

#include "HashPool.h"

#include <charconv>
#include <cstring>

namespace parlino::directory {

std::string AdmitGuessScript()
{
    return std::string(GuessesLua) + std::string(AdmitGuessBody) + std::string(GuessesSave) + "return '1 ' .. out";
}

std::string WrongGuessScript()
{
    return std::string(GuessesLua) + std::string(WrongGuessBody) + std::string(GuessesSave) + "return out";
}

std::string RightGuessScript()
{
    return std::string(GuessesLua) + std::string(RightGuessBody) + std::string(GuessesSave) + "return out";
}

bool ParseGuesses(std::string_view value, Guesses& g)
{
    std::uint64_t v[4] = {};
    const char* p = value.data();
    const char* end = value.data() + value.size();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (p == end || *p != ' ') return false;
            ++p;
        }
        const auto [next, ec] = std::from_chars(p, end, v[i]);
        if (ec != std::errc() || next == p) return false;
        p = next;
    }
    if (p != end) return false;
    g.failures = static_cast<std::uint16_t>(std::min<std::uint64_t>(v[0], 0xFFFF));
    g.retryAtMs = v[1];
    g.ownerFailures = static_cast<std::uint16_t>(std::min<std::uint64_t>(v[2], 0xFFFF));
    g.ownerRetryAtMs = v[3];
    return true;
}

std::string RedisSchema::Key(std::string_view single, std::string_view clustered, std::string_view id) const
{
    std::string k;
    if (clustered_) {
        k.reserve(clustered.size() + id.size() + 2);
        k.append(clustered).append("{").append(id).append("}");
    } else {
        k.reserve(single.size() + id.size());
        k.append(single).append(id);
    }
    return k;
}

std::string RedisSchema::Binding(std::string_view id) const { return Key("parlino:binding:", "pb:", id); }
std::string RedisSchema::Device(std::string_view id) const { return Key("parlino:device:", "pd:", id); }
std::string RedisSchema::Presence(std::string_view id) const { return Key("parlino:presence:", "pp:", id); }
std::string RedisSchema::Guesses(std::string_view id) const { return Key("parlino:guesses:", "pg:", id); }

std::string RedisSchema::NewIds(bool proven, std::uint64_t second) const
{
    return std::string("parlino:new-ids:") + (proven ? "marked:" : "plain:") + std::to_string(second);
}

std::string CompactScript(std::string_view body) { return std::string(CompactExpiryLua) + std::string(body); }

std::string RedisSchema::ExpiryBytes(std::uint32_t e)
{
    const char b[4] = {static_cast<char>(e >> 24), static_cast<char>(e >> 16), static_cast<char>(e >> 8),
                       static_cast<char>(e)};
    return std::string(b, 4);
}

std::string RedisSchema::BindingValue(const std::string& storedHash, const DeviceVerifier* device,
                                      std::uint32_t expiresAt) const
{
    std::string v = storedHash;
    if (!clustered_) return v;
    v += ExpiryBytes(expiresAt);
    if (device) v.append(reinterpret_cast<const char*>(device->data()), device->size());
    return v;
}

RedisSchema::ParsedBinding RedisSchema::ParseBinding(std::string_view value)
{
    ParsedBinding b;
    if (value.size() >= CompactHashSize + 4 && value[0] == '\x01') {
        b.hash.assign(value.substr(0, CompactHashSize));
        const auto* e = reinterpret_cast<const unsigned char*>(value.data() + CompactHashSize);
        b.expiresAt = (std::uint32_t{e[0]} << 24) | (std::uint32_t{e[1]} << 16) | (std::uint32_t{e[2]} << 8) | e[3];
        if (value.size() == CompactHashSize + 4 + DeviceVerifierSize) {
            b.hasDevice = true;
            std::memcpy(b.device.data(), value.data() + CompactHashSize + 4, DeviceVerifierSize);
        }
    } else {
        b.hash.assign(value);
    }
    return b;
}

}  // namespace parlino::directory
