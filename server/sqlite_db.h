// A thin layer over SQLite for the reference server's metadata.
//
// One Db is one connection. Prepared statements are cached per connection,
// so the hot queries of every request are compiled once. A DbPool hands out
// reader connections (one per concurrent request thread) and a single
// writer connection under a mutex: SQLite serialises writers anyway, and one
// writer avoids lock-upgrade deadlocks between request threads.
//
// Every connection runs in WAL mode with a busy time-out, so the admin
// commands (a separate process) can write while the server runs.
#pragma once

#include <sqlite3.h>

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumvale::server {

class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One execution of a cached prepared statement. Binding indexes start at 1,
// column indexes at 0. Gives the statement back to its cache when destroyed.
class Query {
public:
    Query(class Db& db, sqlite3_stmt* stmt, const std::string* key);
    Query(Query&& other) noexcept;
    Query& operator=(Query&&) = delete;
    Query(const Query&) = delete;
    ~Query();

    template <std::integral T>
    Query& bind(int index, T value) {
        return bind_int64(index, static_cast<std::int64_t>(value));
    }
    Query& bind(int index, double value);
    Query& bind(int index, std::string_view value);
    Query& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Query& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Query& bind(int index, std::nullptr_t);
    template <class T>
    Query& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, nullptr);
    }
    // Binds the arguments to ?1, ?2, ... in order.
    template <class... A>
    Query& bind_all(const A&... args) {
        int i = 0;
        (bind(++i, args), ...);
        return *this;
    }

    // Advances to the next row; false when there is none.
    bool step();
    // Runs a statement that returns no rows (or ignores them).
    void run();

    bool is_null(int column) const;
    std::int64_t int64(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    // The text without a copy; valid until the next step() or the end of the query.
    std::string_view view(int column) const;
    std::optional<std::string> opt_text(int column) const;

private:
    Query& bind_int64(int index, std::int64_t value);

    class Db* db_;
    sqlite3_stmt* stmt_;
    const std::string* key_;
};

struct DbOptions {
    // PRAGMA synchronous=FULL (fsync at every commit) instead of NORMAL.
    bool durable = false;
};

class Db {
public:
    explicit Db(const std::filesystem::path& file, const DbOptions& options = {});
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Runs one or more statements without results.
    void exec(const char* sql);
    // A cached prepared statement for this SQL text.
    Query query(const std::string& sql);
    std::int64_t last_insert_rowid() const;
    int changes() const;
    sqlite3* handle() const { return db_; }

private:
    friend class Query;
    void give_back(const std::string* key, sqlite3_stmt* stmt);

    sqlite3* db_ = nullptr;
    // Free prepared statements per SQL text; a statement in use is out of
    // the list, so nested queries of the same text get their own.
    std::unordered_map<std::string, std::vector<sqlite3_stmt*>> cache_;
};

// BEGIN IMMEDIATE (a write) or BEGIN (a consistent read of several
// statements) ... COMMIT; rolled back when destroyed uncommitted.
class Transaction {
public:
    enum Kind { Write, Read };
    explicit Transaction(Db& db, Kind kind = Write);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Db& db_;
    bool done_ = false;
};

class DbPool {
public:
    explicit DbPool(std::filesystem::path file, const DbOptions& options = {});
    ~DbPool();

    class Reader {
    public:
        Reader(DbPool& pool, std::unique_ptr<Db> db) : pool_(&pool), db_(std::move(db)) {}
        Reader(Reader&&) = default;
        ~Reader();
        Db& operator*() { return *db_; }
        Db* operator->() { return db_.get(); }

    private:
        DbPool* pool_;
        std::unique_ptr<Db> db_;
    };

    class Writer {
    public:
        explicit Writer(DbPool& pool) : lock_(pool.write_mutex_), db_(*pool.writer_) {}
        Db& operator*() { return db_; }
        Db* operator->() { return &db_; }

    private:
        std::unique_lock<std::mutex> lock_;
        Db& db_;
    };

    // A connection for reading; returned to the pool when the Reader ends.
    Reader reader();
    // The writer connection, held exclusively while the Writer lives.
    Writer writer() { return Writer(*this); }
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    DbOptions options_;
    std::mutex free_mutex_;
    std::vector<std::unique_ptr<Db>> free_;
    std::mutex write_mutex_;
    std::unique_ptr<Db> writer_;
};

}  // namespace lumvale::server
