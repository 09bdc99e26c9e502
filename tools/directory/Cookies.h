#pragma once
// Cookies that prove a source receives our replies (see the marked datagrams
// in DirectoryWire.h). A cookie is a keyed BLAKE2b of the source address, its
// port and the ten-minute epoch, 8 bytes written as 16 hex digits: no state is
// kept per source, and a forged source never sees the cookie of the address it
// forges. One made in the epoch before is still taken (and replaced at once),
// so a cookie lasts 10 to 20 minutes.
//
// The key is made once and kept in the store (SQLite, or Redis where the
// servers that share it share the key too), so that a cookie outlives a
// restart of the server and any server of one store takes the cookies of the
// others.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace parlino::directory {

class CookieJar
{
public:
    static constexpr std::uint32_t EpochSeconds = 600;
    using Key = std::array<std::uint8_t, 32>;

    CookieJar();  // a random key; needs sodium_init() first
    void SetKey(const Key& key) { key_ = key; }
    const Key& key() const { return key_; }

    enum class Check { Invalid, Valid, Aging };  // Aging: good, from the epoch before
    std::string Make(std::uint32_t address, std::uint16_t port, std::uint32_t wallSeconds) const;
    Check Verify(std::string_view cookie, std::uint32_t address, std::uint16_t port, std::uint32_t wallSeconds) const;

private:
    std::string ForEpoch(std::uint32_t address, std::uint16_t port, std::uint32_t epoch) const;
    Key key_{};
};

}  // namespace parlino::directory
