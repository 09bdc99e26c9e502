#include "Store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
        sqlite3_finalize(lookup_);
        sqlite3_finalize(insert_);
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
        char* msg = nullptr;
        if (sqlite3_exec(db_, schema, nullptr, nullptr, &msg) != SQLITE_OK) {
            error = msg ? msg : "schema failed";
            sqlite3_free(msg);
            return false;
        }
        if (sqlite3_prepare_v2(db_, "SELECT hash FROM bindings WHERE id = ?1", -1, &lookup_, nullptr) != SQLITE_OK
            || sqlite3_prepare_v2(
                   db_,
                   "INSERT INTO bindings(id, hash, created) VALUES(?1, ?2, CAST(strftime('%s','now') AS INTEGER)) "
                   "ON CONFLICT(id) DO NOTHING",
                   -1, &insert_, nullptr)
                   != SQLITE_OK) {
            error = sqlite3_errmsg(db_);
            return false;
        }
        return true;
    }

    StoreResult Lookup(std::string_view id, std::string& hash) override
    {
        sqlite3_reset(lookup_);
        sqlite3_bind_blob(lookup_, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
        const int rc = sqlite3_step(lookup_);
        StoreResult result = StoreResult::Error;
        if (rc == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(lookup_, 0);
            hash.assign(text ? reinterpret_cast<const char*>(text) : "");
            result = StoreResult::Found;
        } else if (rc == SQLITE_DONE) {
            result = StoreResult::Missing;
        }
        sqlite3_reset(lookup_);
        sqlite3_clear_bindings(lookup_);
        return result;
    }

    StoreResult Create(std::string_view id, std::string_view hash) override
    {
        sqlite3_reset(insert_);
        sqlite3_bind_blob(insert_, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert_, 2, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
        const int rc = sqlite3_step(insert_);
        sqlite3_reset(insert_);
        sqlite3_clear_bindings(insert_);
        if (rc != SQLITE_DONE) return StoreResult::Error;
        return sqlite3_changes(db_) == 1 ? StoreResult::Created : StoreResult::Exists;
    }

    std::string Describe() const override { return "SQLite " + path_; }

private:
    sqlite3* db_;
    std::string path_;
    sqlite3_stmt* lookup_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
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
