/*
 * Wraps SQLite connections so that destructors release statements, transactions and pooled
 * connections. DbPool lends a Db to a thread, Db::query() lends a prepared statement to a Query,
 * and the Query puts it back into the Db's cache for the next caller with the same SQL text.
 * Lifetimes therefore nest: a Query or Transaction must end before the Reader or Writer that
 * supplied its Db. Callers bind first, then step, then read columns.
 */
#include "server/sqlite_db.h"

#include <utility>

namespace lumvale::server {

namespace {

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw DbError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

// ---- Query ---------------------------------------------------------------

Query::Query(Db& db, sqlite3_stmt* stmt, const std::string* key) : db_(&db), stmt_(stmt), key_(key) {}

Query::Query(Query&& other) noexcept : db_(other.db_), stmt_(other.stmt_), key_(other.key_) {
    other.stmt_ = nullptr;
}

Query::~Query() {
    if (!stmt_) return;
    // An unfinished SELECT would keep its read snapshot open until the reset. A reset leaves bound
    // values in place, so they are cleared separately; otherwise the next user would inherit any
    // parameter it did not bind.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    db_->give_back(key_, stmt_);
}

Query& Query::bind_int64(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_->handle(), "bind");
    return *this;
}

Query& Query::bind(int index, double value) {
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) fail(db_->handle(), "bind");
    return *this;
}

Query& Query::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT has SQLite copy the bytes now, so the caller's buffer may be gone by the
    // first step().
    if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK) {
        fail(db_->handle(), "bind");
    }
    return *this;
}

Query& Query::bind(int index, std::nullptr_t) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_->handle(), "bind");
    return *this;
}

// Stop after false: SQLite starts a finished statement again on another step, which would repeat
// an INSERT. A lock still held after the busy time-out also ends here as a DbError.
bool Query::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_->handle(), std::string("query failed (") + sqlite3_sql(stmt_) + ")");
}

void Query::run() {
    while (step()) {
    }
}

bool Query::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Query::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Query::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Query::text(int column) const {
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    if (!p) return {};
    // The length is asked for after sqlite3_column_text(), which may convert the value and change
    // its size. Using it also keeps text after an embedded NUL.
    return std::string(reinterpret_cast<const char*>(p),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::string_view Query::view(int column) const {
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    if (!p) return {};
    return std::string_view(reinterpret_cast<const char*>(p),
                            static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Query::opt_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
}

// ---- Db ------------------------------------------------------------------

Db::Db(const std::filesystem::path& file, const DbOptions& options) {
    int rc = sqlite3_open_v2(file.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = "cannot open database " + file.string();
        sqlite3* d = db_;
        db_ = nullptr;
        // SQLite usually supplies a handle even when opening fails; it holds the message, so that
        // is read before the close.
        if (d) {
            msg += std::string(": ") + sqlite3_errmsg(d);
            sqlite3_close(d);
        }
        throw DbError(msg);
    }
    // Other processes (the admin commands) write too: wait for their locks
    // instead of failing at once.
    sqlite3_busy_timeout(db_, 10000);
    try {
        exec("PRAGMA journal_mode=WAL");
        // NORMAL: a commit is in the WAL file (the OS keeps it when this
        // process is killed); only a power loss can drop the last commits.
        exec(options.durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
        exec("PRAGMA foreign_keys=ON");
        // Large reads (the manifest) straight from the mapped file, not page by page.
        exec("PRAGMA mmap_size=1073741824");
        // A negative size counts KiB: 16384 KiB is 16 MiB for each connection.
        exec("PRAGMA cache_size=-16384");
    } catch (...) {
        // The destructor does not run when a constructor throws, so the handle is closed here.
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

Db::~Db() {
    for (auto& [sql, stmts] : cache_) {
        for (auto* s : stmts) sqlite3_finalize(s);
    }
    if (db_) sqlite3_close(db_);
}

void Db::exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw DbError(std::string("sql failed (") + sql + "): " + msg);
    }
}

Query Db::query(const std::string& sql) {
    // The Query keeps a pointer to this map key. It stays valid because unordered_map does not
    // move its elements when it grows, and entries are not erased before the Db ends.
    auto it = cache_.try_emplace(sql).first;
    sqlite3_stmt* stmt = nullptr;
    if (!it->second.empty()) {
        stmt = it->second.back();
        it->second.pop_back();
    } else if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size() + 1),
                                  SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        fail(db_, "prepare (" + sql + ")");
    }
    return Query(*this, stmt, &it->first);
}

void Db::give_back(const std::string* key, sqlite3_stmt* stmt) {
    auto it = cache_.find(*key);
    if (it == cache_.end()) {
        sqlite3_finalize(stmt);
        return;
    }
    it->second.push_back(stmt);
}

std::int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

int Db::changes() const { return sqlite3_changes(db_); }

// ---- Transaction ---------------------------------------------------------

Transaction::Transaction(Db& db, Kind kind) : db_(db) {
    // IMMEDIATE waits for the write lock here instead of at the first write. A plain BEGIN takes
    // its snapshot at the first read, not at this line.
    db_.exec(kind == Write ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
    if (done_) return;
    // An exception leaving a destructor would end the process, and ROLLBACK fails when SQLite has
    // already rolled back by itself.
    try {
        db_.exec("ROLLBACK");
    } catch (...) {
    }
}

void Transaction::commit() {
    db_.exec("COMMIT");
    // Set only after COMMIT succeeds; if it throws, the destructor still tries to roll back.
    done_ = true;
}

// ---- DbPool --------------------------------------------------------------

DbPool::DbPool(std::filesystem::path file, const DbOptions& options)
    : file_(std::move(file)), options_(options), writer_(std::make_unique<Db>(file_, options_)) {}

DbPool::~DbPool() = default;

DbPool::Reader DbPool::reader() {
    {
        // The lock covers only the list; a new connection is opened after its release, so other
        // threads do not wait for file access.
        std::lock_guard<std::mutex> lock(free_mutex_);
        if (!free_.empty()) {
            auto db = std::move(free_.back());
            free_.pop_back();
            return Reader(*this, std::move(db));
        }
    }
    return Reader(*this, std::make_unique<Db>(file_, options_));
}

DbPool::Reader::~Reader() {
    if (!db_) return;
    std::lock_guard<std::mutex> lock(pool_->free_mutex_);
    pool_->free_.push_back(std::move(db_));
}

}  // namespace lumvale::server
