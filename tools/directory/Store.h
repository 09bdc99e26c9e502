#pragma once
// Where the ID-to-word bindings live. Keys are normalised IDs; values are
// argon2id hash strings, never the word. Each binding also keeps when it was
// last used (days matter, not seconds: written at most once a day) and the
// address that last registered with it, so that after a restart the owner is
// still known to the guessing limit; the device verifier of the program that
// last proved the word (IdTable.h); and whether it is still on probation. A
// binding unused for the binding TTL is removed, and one still on probation
// ProbationSeconds after it was made. Safe to call from several threads.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace parlino::directory {

enum class StoreResult { Found, Missing, Created, Exists, Error };

// A new binding lasts the binding TTL only once it has been used again some
// minutes after it was made (--confirm-after; a program refreshes every
// minute); until then it is gone ProbationSeconds after it was made, so a
// sign-up that no program keeps up does not hold its ID for long.
inline constexpr std::uint32_t ProbationSeconds = 23 * 3600;

struct BindingRecord {
    std::string hash;
    std::uint32_t address = 0;  // host order, 0: none stored
    std::uint32_t used = 0;     // seconds since 1970 (on probation: when it was made)
    bool probation = false;
    bool hasDevice = false;
    std::array<std::uint8_t, 8> device{};
};

class BindingStore
{
public:
    virtual ~BindingStore() = default;
    // Found (record set) / Missing / Error.
    virtual StoreResult Lookup(std::string_view normalizedId, BindingRecord& out) = 0;
    // Created, on probation / Exists (someone bound it first; nothing changed) / Error.
    virtual StoreResult Create(std::string_view normalizedId, std::string_view hash, std::uint32_t address,
                               std::uint32_t now, const std::array<std::uint8_t, 8>* device) = 0;
    // Records a use of the binding now, from that address; `confirm` ends its probation.
    virtual bool Touch(std::string_view normalizedId, std::uint32_t address, std::uint32_t now, bool confirm) = 0;
    virtual bool SetDevice(std::string_view normalizedId, const std::array<std::uint8_t, 8>& device) = 0;
    // Removes up to `limit` bindings last used before `cutoff`, or still on
    // probation and made before `probationCutoff`; how many went, or -1.
    virtual long Expire(std::uint32_t cutoff, std::uint32_t probationCutoff, long limit) = 0;
    virtual long Count() = 0;  // bindings held, -1 on error
    // A value the server keeps across restarts (the cookie key): the one
    // stored under name, which is `value` when there was none. False on error.
    virtual bool KeepOnce(std::string_view name, std::string_view value, std::string& stored) = 0;
    virtual std::string Describe() const = 0;
};

struct Location {
    std::uint32_t address = 0;  // host order
    std::uint16_t port = 0;
};

// SQLite file; creates the file (and nothing else) when missing, and adds the
// columns of the use time and address to a file of an older version.
std::unique_ptr<BindingStore> OpenSqliteStore(const std::string& path, std::string& error);

// The per-user data folder file: $XDG_DATA_HOME/Parlino/directory.sqlite, with
// ~/.local/share when XDG_DATA_HOME is unset; the folder is created when
// missing. Empty (and `error` set) when neither variable is usable.
std::string DefaultDatabasePath(std::string& error);

}  // namespace parlino::directory
