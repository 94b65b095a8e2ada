// The SQLite backend: a small RAII layer over SQLite's C API.
#include "record/sql_connection.h"

#include <chrono>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <unordered_map>

namespace palisade::record::detail {

namespace {

SqlFailure::Kind failureKind(int code) {
    switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return SqlFailure::Kind::Busy;
    case SQLITE_FULL:
        return SqlFailure::Kind::Full;
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return SqlFailure::Kind::ReadOnly;
    case SQLITE_CANTOPEN:
        return SqlFailure::Kind::CannotOpen;
    case SQLITE_NOTADB:
        return SqlFailure::Kind::NotADatabase;
    case SQLITE_IOERR:
        return SqlFailure::Kind::Io;
    default:
        return SqlFailure::Kind::Other;
    }
}

struct DatabaseClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

class SqliteConnection final : public SqlConnection {
public:
    SqliteConnection(const std::string& location, const ConnectionOptions& options) {
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_EXRESCODE;
        if (options.create) {
            flags |= SQLITE_OPEN_CREATE;
        }
        sqlite3* db = nullptr;
        const int opened = sqlite3_open_v2(location.c_str(), &db, flags, nullptr);
        m_db.reset(db);
        if (opened != SQLITE_OK) {
            fail(opened);
        }
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, static_cast<int>(options.busyTimeout.count()));
        // WAL lets `record show` read while a station writes and costs one fsync a commit. It
        // cannot be switched on through a read-only connection; the rollback journal the file
        // then keeps is as durable with synchronous=FULL.
        // Two stations opening a new file at once both switch it: SQLite answers the second one
        // busy at once, without its busy handler, so the switch is tried again for as long as a
        // station would wait for a lock.
        const auto giveUp = std::chrono::steady_clock::now() + options.busyTimeout;
        for (;;) {
            try {
                query("PRAGMA journal_mode=WAL");
                break;
            } catch (const SqlFailure& failure) {
                if (failure.kind == SqlFailure::Kind::Busy && std::chrono::steady_clock::now() < giveUp) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                if (failure.kind != SqlFailure::Kind::ReadOnly && sqlite3_db_readonly(db, "main") != 1) {
                    throw;
                }
                break;
            }
        }
        // FULL: a commit returns only once it is on the disk, in either journal mode.
        query("PRAGMA synchronous=FULL");
    }

    std::vector<SqlRow> execute(std::string_view sql, const std::vector<SqlValue>& params) override {
        sqlite3_stmt* statement = prepare(sql);
        for (std::size_t i = 0; i < params.size(); ++i) {
            const int index = static_cast<int>(i) + 1;
            int bound = SQLITE_OK;
            if (const auto* number = std::get_if<std::int64_t>(&params[i])) {
                bound = sqlite3_bind_int64(statement, index, *number);
            } else if (const auto* text = std::get_if<std::string>(&params[i])) {
                bound = sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()),
                                          SQLITE_TRANSIENT);
            } else {
                bound = sqlite3_bind_null(statement, index);
            }
            if (bound != SQLITE_OK) {
                sqlite3_clear_bindings(statement);
                fail(bound);
            }
        }
        std::vector<SqlRow> rows;
        for (;;) {
            const int stepped = sqlite3_step(statement);
            if (stepped == SQLITE_DONE) {
                break;
            }
            if (stepped != SQLITE_ROW) {
                const int code = sqlite3_extended_errcode(m_db.get());
                const std::string text = sqlite3_errmsg(m_db.get());
                sqlite3_reset(statement);
                sqlite3_clear_bindings(statement);
                throw SqlFailure(failureKind(code), text);
            }
            SqlRow row;
            const int count = sqlite3_column_count(statement);
            for (int c = 0; c < count; ++c) {
                if (sqlite3_column_type(statement, c) == SQLITE_NULL) {
                    row.columns.emplace_back();
                } else {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                    row.columns.emplace_back(
                        std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, c))));
                }
            }
            rows.push_back(std::move(row));
        }
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        return rows;
    }

    // IMMEDIATE takes the write lock at once (waiting out the busy timeout): a transaction that
    // first reads and later writes could otherwise find another station's commit in between and
    // fail instead of waiting.
    void beginWrite() override { query("BEGIN IMMEDIATE"); }
    void beginSchemaChange() override { beginWrite(); }

    void commit() override {
        try {
            query("COMMIT");
        } catch (const SqlFailure& failure) {
            // A busy commit leaves the transaction open and nothing written. A write that failed
            // (a full disk) left the commit frame or the journal incomplete, which the database
            // ignores or rolls back. A failed flush comes after everything was written: the
            // commit may reach the disk or not.
            const int code = sqlite3_extended_errcode(m_db.get());
            const bool inDoubt =
                failure.kind != SqlFailure::Kind::Busy && code != SQLITE_FULL && code != SQLITE_IOERR_WRITE;
            rollback();
            throw SqlFailure(failure.kind, failure.what(), inDoubt);
        }
    }

    void rollback() noexcept override {
        if (sqlite3_get_autocommit(m_db.get()) == 0) {
            sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }

    std::vector<SqlRow> writeOne(std::string_view sql, const std::vector<SqlValue>& params) override {
        beginWrite();
        std::vector<SqlRow> rows;
        try {
            rows = query(sql, params);
        } catch (...) {
            rollback();
            throw;
        }
        commit();
        return rows;
    }

    bool tableExists(std::string_view table) override {
        return !query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {std::string(table)})
                    .empty();
    }

    bool hasOtherTables() override {
        return !query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'palisade\\_%' "
                      "ESCAPE '\\' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' LIMIT 1")
                    .empty();
    }

    bool isFile() const override { return true; }

private:
    [[noreturn]] void fail(int code) {
        const int extended = m_db ? sqlite3_extended_errcode(m_db.get()) : code;
        throw SqlFailure(failureKind(extended != 0 ? extended : code),
                         m_db ? sqlite3_errmsg(m_db.get()) : sqlite3_errstr(code));
    }

    // Statements are kept prepared: a station runs the same few for every chip.
    sqlite3_stmt* prepare(std::string_view sql) {
        const std::string key(sql);
        if (auto found = m_statements.find(key); found != m_statements.end()) {
            return found->second.get();
        }
        sqlite3_stmt* statement = nullptr;
        const int prepared = sqlite3_prepare_v2(m_db.get(), key.c_str(), -1, &statement, nullptr);
        if (prepared != SQLITE_OK) {
            sqlite3_finalize(statement);
            fail(prepared);
        }
        return m_statements.emplace(key, Statement(statement)).first->second.get();
    }

    std::unique_ptr<sqlite3, DatabaseClose> m_db;
    // After m_db: destroyed first, so every statement is finalized before the database closes.
    std::unordered_map<std::string, Statement> m_statements;
};

} // namespace

std::unique_ptr<SqlConnection> openSqlite(const std::string& location, const ConnectionOptions& options) {
    return std::make_unique<SqliteConnection>(location, options);
}

} // namespace palisade::record::detail
