#pragma once
// Where the ID-to-word bindings live. Keys are normalised IDs; values are
// argon2id hash strings, never the word. Each binding also keeps when it was
// last used (days matter, not seconds: written at most once a day) and the
// address that last registered with it, so that after a restart the owner is
// still known to the guessing limit. A binding unused for the binding TTL is
// removed. Safe to call from several threads.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace parlino::directory {

enum class StoreResult { Found, Missing, Created, Exists, Error };

struct BindingRecord {
    std::string hash;
    std::uint32_t address = 0;  // host order, 0: none stored
    std::uint32_t used = 0;     // seconds since 1970
};

class BindingStore
{
public:
    virtual ~BindingStore() = default;
    // Found (record set) / Missing / Error.
    virtual StoreResult Lookup(std::string_view normalizedId, BindingRecord& out) = 0;
    // Created / Exists (someone bound it first; nothing changed) / Error.
    virtual StoreResult Create(std::string_view normalizedId, std::string_view hash, std::uint32_t address,
                               std::uint32_t now) = 0;
    // Records a use of the binding now, from that address.
    virtual bool Touch(std::string_view normalizedId, std::uint32_t address, std::uint32_t now) = 0;
    // Removes up to `limit` bindings last used before `cutoff`; how many went, or -1.
    virtual long Expire(std::uint32_t cutoff, long limit) = 0;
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
