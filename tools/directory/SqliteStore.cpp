#include "Store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace parlino::directory {
namespace {

class SqliteStore final : public BindingStore
{
public:
    SqliteStore(sqlite3* db, std::string path)
        : db_(db)
        , path_(std::move(path))
    {
    }
    ~SqliteStore() override
    {
        for (auto* s : {lookup_, insert_, touch_, device_, expire_}) sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    bool Prepare(std::string& error)
    {
        const char* schema = "PRAGMA journal_mode=WAL;"
                             "PRAGMA synchronous=NORMAL;"
                             "CREATE TABLE IF NOT EXISTS bindings("
                             "  id BLOB PRIMARY KEY,"      // normalised ID
                             "  hash TEXT NOT NULL,"       // argon2id string (salted, slow)
                             "  created INTEGER NOT NULL"  // seconds since 1970
                             ") WITHOUT ROWID;";
        if (!Exec(schema, error)) return false;
        // Files of the first version have neither column: their bindings
        // count as used at this upgrade, so none expires at once.
        bool hasUsed = false, hasProbation = false;
        sqlite3_stmt* info = nullptr;
        if (sqlite3_prepare_v2(db_, "PRAGMA table_info(bindings)", -1, &info, nullptr) == SQLITE_OK) {
            while (sqlite3_step(info) == SQLITE_ROW) {
                const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(info, 1));
                if (name && std::strcmp(name, "used") == 0) hasUsed = true;
                if (name && std::strcmp(name, "probation") == 0) hasProbation = true;
            }
        }
        sqlite3_finalize(info);
        if (!hasUsed
            && !Exec("BEGIN;"
                     "ALTER TABLE bindings ADD COLUMN used INTEGER NOT NULL DEFAULT 0;"     // seconds since 1970
                     "ALTER TABLE bindings ADD COLUMN address INTEGER NOT NULL DEFAULT 0;"  // last registered from
                     "UPDATE bindings SET used = CAST(strftime('%s','now') AS INTEGER);"
                     "COMMIT;",
                     error))
            return false;
        // Bindings of earlier versions are kept as they are: not on probation.
        if (!hasProbation
            && !Exec("BEGIN;"
                     "ALTER TABLE bindings ADD COLUMN probation INTEGER NOT NULL DEFAULT 0;"  // 1: not yet confirmed
                     "ALTER TABLE bindings ADD COLUMN device BLOB;"  // the device verifier, or NULL
                     "COMMIT;",
                     error))
            return false;
        if (!Exec("CREATE TABLE IF NOT EXISTS kept(name TEXT PRIMARY KEY, value BLOB NOT NULL);", error)) return false;
        if (!Exec("CREATE INDEX IF NOT EXISTS bindings_used ON bindings(used);"
                  "CREATE INDEX IF NOT EXISTS bindings_probation ON bindings(created) WHERE probation = 1;",
                  error))
            return false;
        if (sqlite3_prepare_v2(db_, "SELECT hash, address, used, probation, device FROM bindings WHERE id = ?1", -1,
                               &lookup_, nullptr)
                != SQLITE_OK
            || sqlite3_prepare_v2(db_,
                                  "INSERT INTO bindings(id, hash, created, used, address, probation, device) "
                                  "VALUES(?1, ?2, ?3, ?3, ?4, 1, ?5) ON CONFLICT(id) DO NOTHING",
                                  -1, &insert_, nullptr)
                   != SQLITE_OK
            || sqlite3_prepare_v2(db_,
                                  "UPDATE bindings SET used = ?2, address = ?3, "
                                  "probation = CASE WHEN ?4 THEN 0 ELSE probation END WHERE id = ?1",
                                  -1, &touch_, nullptr)
                   != SQLITE_OK
            || sqlite3_prepare_v2(db_, "UPDATE bindings SET device = ?2 WHERE id = ?1", -1, &device_, nullptr)
                   != SQLITE_OK
            || sqlite3_prepare_v2(db_,
                                  "DELETE FROM bindings WHERE id IN (SELECT id FROM bindings WHERE used < ?1 "
                                  "UNION ALL SELECT id FROM bindings WHERE probation = 1 AND created < ?2 LIMIT ?3)",
                                  -1, &expire_, nullptr)
                   != SQLITE_OK) {
            error = sqlite3_errmsg(db_);
            return false;
        }
        return true;
    }

    StoreResult Lookup(std::string_view id, BindingRecord& out) override
    {
        std::lock_guard lock(mutex_);
        sqlite3_bind_blob(lookup_, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
        const int rc = sqlite3_step(lookup_);
        StoreResult result = StoreResult::Error;
        if (rc == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(lookup_, 0);
            out.hash.assign(text ? reinterpret_cast<const char*>(text) : "");
            out.address = static_cast<std::uint32_t>(sqlite3_column_int64(lookup_, 1));
            out.used = static_cast<std::uint32_t>(sqlite3_column_int64(lookup_, 2));
            out.probation = sqlite3_column_int64(lookup_, 3) != 0;
            out.hasDevice = sqlite3_column_bytes(lookup_, 4) == static_cast<int>(out.device.size());
            if (out.hasDevice) std::memcpy(out.device.data(), sqlite3_column_blob(lookup_, 4), out.device.size());
            result = StoreResult::Found;
        } else if (rc == SQLITE_DONE) {
            result = StoreResult::Missing;
        }
        Done(lookup_);
        return result;
    }

    StoreResult Create(std::string_view id, std::string_view hash, std::uint32_t address, std::uint32_t now,
                       const std::array<std::uint8_t, 8>* device) override
    {
        std::lock_guard lock(mutex_);
        sqlite3_bind_blob(insert_, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert_, 2, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
        sqlite3_bind_int64(insert_, 3, now);
        sqlite3_bind_int64(insert_, 4, address);
        if (device) sqlite3_bind_blob(insert_, 5, device->data(), static_cast<int>(device->size()), SQLITE_STATIC);
        const int rc = sqlite3_step(insert_);
        Done(insert_);
        if (rc != SQLITE_DONE) return StoreResult::Error;
        return sqlite3_changes(db_) == 1 ? StoreResult::Created : StoreResult::Exists;
    }

    bool Touch(std::string_view id, std::uint32_t address, std::uint32_t now, bool confirm) override
    {
        std::lock_guard lock(mutex_);
        sqlite3_bind_blob(touch_, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
        sqlite3_bind_int64(touch_, 2, now);
        sqlite3_bind_int64(touch_, 3, address);
        sqlite3_bind_int(touch_, 4, confirm ? 1 : 0);
        const int rc = sqlite3_step(touch_);
        Done(touch_);
        return rc == SQLITE_DONE;
    }

    bool SetDevice(std::string_view id, const std::array<std::uint8_t, 8>& device) override
    {
        std::lock_guard lock(mutex_);
        sqlite3_bind_blob(device_, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
        sqlite3_bind_blob(device_, 2, device.data(), static_cast<int>(device.size()), SQLITE_STATIC);
        const int rc = sqlite3_step(device_);
        Done(device_);
        return rc == SQLITE_DONE;
    }

    long Expire(std::uint32_t cutoff, std::uint32_t probationCutoff, long limit) override
    {
        std::lock_guard lock(mutex_);
        sqlite3_bind_int64(expire_, 1, cutoff);
        sqlite3_bind_int64(expire_, 2, probationCutoff);
        sqlite3_bind_int64(expire_, 3, limit);
        const int rc = sqlite3_step(expire_);
        Done(expire_);
        return rc == SQLITE_DONE ? static_cast<long>(sqlite3_changes(db_)) : -1;
    }

    long Count() override
    {
        std::lock_guard lock(mutex_);
        sqlite3_stmt* st = nullptr;
        long n = -1;
        if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM bindings", -1, &st, nullptr) == SQLITE_OK
            && sqlite3_step(st) == SQLITE_ROW)
            n = static_cast<long>(sqlite3_column_int64(st, 0));
        sqlite3_finalize(st);
        return n;
    }

    bool KeepOnce(std::string_view name, std::string_view value, std::string& stored) override
    {
        std::lock_guard lock(mutex_);
        sqlite3_stmt* put = nullptr;
        sqlite3_stmt* get = nullptr;
        bool ok = sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO kept(name, value) VALUES(?1, ?2)", -1, &put, nullptr)
                      == SQLITE_OK
                  && sqlite3_prepare_v2(db_, "SELECT value FROM kept WHERE name = ?1", -1, &get, nullptr) == SQLITE_OK;
        if (ok) {
            sqlite3_bind_text(put, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
            sqlite3_bind_blob(put, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
            sqlite3_bind_text(get, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
            ok = sqlite3_step(put) == SQLITE_DONE && sqlite3_step(get) == SQLITE_ROW;
            if (ok)
                stored.assign(static_cast<const char*>(sqlite3_column_blob(get, 0)),
                              static_cast<std::size_t>(sqlite3_column_bytes(get, 0)));
        }
        sqlite3_finalize(put);
        sqlite3_finalize(get);
        return ok;
    }

    std::string Describe() const override { return "SQLite " + path_; }

private:
    bool Exec(const char* sql, std::string& error)
    {
        char* msg = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
            error = msg ? msg : "schema failed";
            sqlite3_free(msg);
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
        return true;
    }
    static void Done(sqlite3_stmt* s)
    {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }

    std::mutex mutex_;
    sqlite3* db_;
    std::string path_;
    sqlite3_stmt* lookup_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* touch_ = nullptr;
    sqlite3_stmt* device_ = nullptr;
    sqlite3_stmt* expire_ = nullptr;
};

bool MakeFolders(const std::string& dir, std::string& error)
{
    // mkdir -p, private to the user.
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') continue;
        const std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<BindingStore> OpenSqliteStore(const std::string& path, std::string& error)
{
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 2000);
    auto store = std::make_unique<SqliteStore>(db, path);
    if (!store->Prepare(error)) return nullptr;
    return store;
}

std::string DefaultDatabasePath(std::string& error)
{
    std::string base;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') {
        base = x;
    } else if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
        base = std::string(h) + "/.local/share";
    } else {
        error = "neither XDG_DATA_HOME nor HOME is set; give --database PATH";
        return {};
    }
    const std::string dir = base + "/Parlino";
    if (!MakeFolders(dir, error)) return {};
    return dir + "/directory.sqlite";
}

}  // namespace parlino::directory
