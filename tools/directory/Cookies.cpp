#include "Cookies.h"

#include <sodium.h>

namespace parlino::directory {

CookieJar::CookieJar() { randombytes_buf(key_.data(), key_.size()); }

std::string CookieJar::ForEpoch(std::uint32_t address, std::uint16_t port, std::uint32_t epoch) const
{
    const std::uint8_t in[10] = {
        static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
        static_cast<std::uint8_t>(address >> 8),  static_cast<std::uint8_t>(address),
        static_cast<std::uint8_t>(port >> 8),     static_cast<std::uint8_t>(port),
        static_cast<std::uint8_t>(epoch >> 24),   static_cast<std::uint8_t>(epoch >> 16),
        static_cast<std::uint8_t>(epoch >> 8),    static_cast<std::uint8_t>(epoch),
    };
    std::uint8_t mac[8];
    crypto_generichash(mac, sizeof mac, in, sizeof in, key_.data(), key_.size());
    char hex[2 * sizeof mac + 1];
    sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
    return std::string(hex, 2 * sizeof mac);
}

std::string CookieJar::Make(std::uint32_t address, std::uint16_t port, std::uint32_t wallSeconds) const
{
    return ForEpoch(address, port, wallSeconds / EpochSeconds);
}

CookieJar::Check CookieJar::Verify(std::string_view cookie, std::uint32_t address, std::uint16_t port,
                                   std::uint32_t wallSeconds) const
{
    if (cookie.size() != 16) return Check::Invalid;
    const std::uint32_t epoch = wallSeconds / EpochSeconds;
    auto equal = [&](const std::string& made) { return sodium_memcmp(made.data(), cookie.data(), 16) == 0; };
    if (equal(ForEpoch(address, port, epoch))) return Check::Valid;
    if (epoch > 0 && equal(ForEpoch(address, port, epoch - 1))) return Check::Aging;
    return Check::Invalid;
}

}  // namespace parlino::directory
