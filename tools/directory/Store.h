#pragma once
// Where the ID-to-word bindings live (and, for Redis, the presence too).
// Keys are normalised IDs; values are argon2id hash strings, never the word.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace parlino::directory {

enum class StoreResult { Found, Missing, Created, Exists, Error };

class BindingStore
{
public:
    virtual ~BindingStore() = default;
    // Found (hash set) / Missing / Error.
    virtual StoreResult Lookup(std::string_view normalizedId, std::string& hash) = 0;
    // Created / Exists (someone bound it first; nothing changed) / Error.
    virtual StoreResult Create(std::string_view normalizedId, std::string_view hash) = 0;
    virtual std::string Describe() const = 0;
};

struct Location {
    std::uint32_t address = 0;  // host order
    std::uint16_t port = 0;
};

// Presence kept outside the process (Redis), shared by several instances.
class SharedPresence
{
public:
    virtual ~SharedPresence() = default;
    virtual bool SetPresence(std::string_view normalizedId, Location where, std::uint32_t ttlSeconds) = 0;
    // nullopt: offline or unknown; Error is reported as offline.
    virtual std::optional<Location> GetPresence(std::string_view normalizedId) = 0;
    // Removes the presence only when it is at `address`.
    virtual bool ClearPresenceAt(std::string_view normalizedId, std::uint32_t address) = 0;
};

// SQLite file; creates the file (and nothing else) when missing.
std::unique_ptr<BindingStore> OpenSqliteStore(const std::string& path, std::string& error);

class RedisStore;
// redis://[[user]:password@]host[:port][/db] or unix:///path/to/socket
std::unique_ptr<RedisStore> OpenRedisStore(const std::string& url, std::string& error);

// The per-user data folder file: $XDG_DATA_HOME/Parlino/directory.sqlite, with
// ~/.local/share when XDG_DATA_HOME is unset; the folder is created when
// missing. Empty (and `error` set) when neither variable is usable.
std::string DefaultDatabasePath(std::string& error);

}  // namespace parlino::directory
