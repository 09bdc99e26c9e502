#pragma once
// Where each thing lies in Redis, for one Redis or a cluster:
//
//   what        one Redis                   cluster     value
//   binding     parlino:binding:ID          pb:{ID}     one Redis: the argon2id string;
//                                                       cluster: the compact hash (HashPool.h),
//                                                       when it expires (4 bytes, big-endian
//                                                       seconds since 1970) and the device verifier
//   device      parlino:device:ID           -           the device verifier (8 bytes)
//   presence    parlino:presence:ID         pp:{ID}     "ADDRESS PORT"
//   guesses     parlino:guesses:ID          pg:{ID}     "F R OF OR": wrong words and the wall-clock
//                                                       ms before which no word is hashed, from
//                                                       elsewhere and from the owner's address
//   new IDs     parlino:new-ids:KIND:SECOND             a count of the new bindings of that second
//   cookie key  parlino:cookie-key                      the key of CookieJar, shared
//
// ID is the normalised ID. In a cluster every key of an ID carries it as a hash
// tag, so they lie in one slot, and the names are short: each byte of a
// binding counts a million times. With one Redis, bindings expire with the
// binding TTL, or ProbationSeconds while on probation (Store.h), as Redis
// keys; in a cluster the binding keeps its expiry in its value instead (a key
// with a time to live costs some 40 bytes more there), a lookup takes an
// expired binding for none, and the servers sweep expired ones away
// (SweepBindings). Presence expires after the presence TTL, guesses after an
// hour without wrong words, as Redis keys.

#include "IdTable.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace parlino::directory {

// Deletes the presence only when it still names this address.
inline constexpr std::string_view ClearIfAtScript =
    "local v = redis.call('GET', KEYS[1]) "
    "if v and string.sub(v, 1, string.len(ARGV[1]) + 1) == ARGV[1] .. ' ' then "
    "  return redis.call('DEL', KEYS[1]) end "
    "return 0";

// Guesses, kept in step with Guesses (IdTable.h). ARGV[1] "1" for the owner's
// address, ARGV[2] the wall-clock ms now.
//   admit: takes the turn to hash a word when the backoff allows it (1), and
//          holds it for ARGV[3] ms so that no other server hashes meanwhile;
//   wrong: counts a wrong word (ARGV[3] free guesses, ARGV[4] longest delay,
//          ARGV[5] quiet ms that start the count again);
//   right: what Guesses::RightWord forgets.
// Each returns the value as it now is ("" once deleted), admit after "1 " or "0 ".
inline constexpr std::string_view GuessesLua =
    "local f, r, of, o = 0, 0, 0, 0 "
    "local v = redis.call('GET', KEYS[1]) "
    "if v then local a, b, c, d = string.match(v, '^(%d+) (%d+) (%d+) (%d+)$') "
    "  if a then f, r, of, o = tonumber(a), tonumber(b), tonumber(c), tonumber(d) end end "
    "local owner, now = ARGV[1] == '1', tonumber(ARGV[2]) ";
inline constexpr std::string_view GuessesSave = "local out = string.format('%d %d %d %d', f, r, of, o) "
                                                "redis.call('SET', KEYS[1], out, 'EX', 4200) ";
inline constexpr std::string_view AdmitGuessBody =
    "local at = owner and o or r "
    "if now < at then return '0 ' .. (v or '') end "
    "if owner then o = now + tonumber(ARGV[3]) else r = now + tonumber(ARGV[3]) end ";
inline constexpr std::string_view WrongGuessBody =
    "local c, at = f, r if owner then c, at = of, o end "
    "if c > 0 and now > at + tonumber(ARGV[5]) then c = 0 end "
    "if c < 65535 then c = c + 1 end "
    "local free = tonumber(ARGV[3]) "
    "if c < free then at = now else "
    "  at = now + math.min(tonumber(ARGV[4]), 1000 * 2 ^ math.min(c - free, 20)) end "
    "if owner then of, o = c, at else f, r = c, at end ";
inline constexpr std::string_view RightGuessBody = "if not owner then f, r = 0, 0 end of, o = 0, 0 "
                                                   "if f == 0 then redis.call('DEL', KEYS[1]) return '' end ";

std::string AdmitGuessScript();
std::string WrongGuessScript();
std::string RightGuessScript();

// Cluster bindings (CompactBinding): ARGV[1] the wall-clock seconds now.
inline constexpr std::string_view CompactExpiryLua =
    "local function expiry(v) local a, b, c, d = string.byte(v, 36, 39) "
    "  return ((a * 256 + b) * 256 + c) * 256 + d end "
    "local v = redis.call('GET', KEYS[1]) "
    "local live = v and string.byte(v, 1) == 1 and string.len(v) >= 39 and expiry(v) > tonumber(ARGV[1]) ";
// Made (1) as ARGV[2] unless a live binding is there (0).
inline constexpr std::string_view CreateCompactBody =
    "if live then return 0 end redis.call('SET', KEYS[1], ARGV[2]) return 1";
// A live binding's expiry set to ARGV[2] (4 bytes), its verifier to ARGV[3]
// when one is given.
inline constexpr std::string_view UpdateCompactBody =
    "if not live then return 0 end "
    "local tail = string.sub(v, 40) if ARGV[3] and ARGV[3] ~= '' then tail = ARGV[3] end "
    "local e = ARGV[2] if e == '' then e = string.sub(v, 36, 39) end "
    "redis.call('SET', KEYS[1], string.sub(v, 1, 35) .. e .. tail) return 1";
// Deletes a compact binding that has expired (1); nothing else.
inline constexpr std::string_view SweepCompactBody =
    "if v and not live and string.byte(v, 1) == 1 and string.len(v) >= 39 then "
    "  redis.call('DEL', KEYS[1]) return 1 end return 0";
std::string CompactScript(std::string_view body);

// "F R OF OR" into g (its times in wall-clock ms); false when not of that form.
bool ParseGuesses(std::string_view value, Guesses& g);

class RedisSchema
{
public:
    explicit RedisSchema(bool clustered)
        : clustered_(clustered)
    {
    }
    bool clustered() const { return clustered_; }

    std::string Binding(std::string_view id) const;
    std::string Device(std::string_view id) const;  // one Redis only
    std::string Presence(std::string_view id) const;
    std::string Guesses(std::string_view id) const;
    std::string NewIds(bool proven, std::uint64_t second) const;
    static constexpr std::string_view CookieKey = "parlino:cookie-key";
    static constexpr std::string_view SweepLockKey = "parlino:sweep";  // held by the server sweeping this hour

    // The value of a new binding: the hash as HashPool made it, and in a
    // cluster its expiry and the device verifier after it.
    std::string BindingValue(const std::string& storedHash, const DeviceVerifier* device,
                             std::uint32_t expiresAt) const;
    static std::string ExpiryBytes(std::uint32_t expiresAt);
    struct ParsedBinding {
        std::string hash;
        bool hasDevice = false;
        DeviceVerifier device{};
        std::uint32_t expiresAt = 0;  // cluster: wall-clock seconds; 0: as a Redis key (one Redis)
    };
    // Either form.
    static ParsedBinding ParseBinding(std::string_view value);

private:
    std::string Key(std::string_view single, std::string_view clustered, std::string_view id) const;
    bool clustered_;
};

}  // namespace parlino::directory
