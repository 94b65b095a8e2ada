#pragma once

// The little the record needs of a database: statements with parameters, write transactions and
// a classified failure. The record's logic is written once over it, so SQLite and PostgreSQL keep
// the same rules; each backend only translates. Not part of the public API (tests use it to craft
// databases of other schema versions).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace palisade::record::detail {

using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string>;

// One result row, column by column; nullopt for NULL.
struct SqlRow {
    std::vector<std::optional<std::string>> columns;
    const std::string& text(std::size_t column) const; // "" for NULL
    std::int64_t integer(std::size_t column) const;    // throws on NULL or non-numbers
};

struct SqlFailure : std::runtime_error {
    enum class Kind {
        Busy,       // another connection held a lock for longer than the busy timeout
        Full,       // no space left for the database
        ReadOnly,   // the database or the connection cannot be written
        Lost,       // the connection to the server is gone (or could not be made)
        CannotOpen, // the database file cannot be opened or created
        NotADatabase,
        Io, // an I/O error other than a full disk
        Other,
    };
    SqlFailure(Kind kind, const std::string& text, bool inDoubt = false)
        : std::runtime_error(text), kind(kind), inDoubt(inDoubt) {}
    Kind kind;
    // The failure hit a commit: what it was to write may be in the database or not.
    bool inDoubt;
};

struct ConnectionOptions {
    bool create = true;
    std::chrono::milliseconds busyTimeout{15000};
};

class SqlConnection {
public:
    virtual ~SqlConnection() = default;

    // Statements use '?' for each parameter, in order. Throws SqlFailure.
    std::vector<SqlRow> query(std::string_view sql, const std::vector<SqlValue>& params = {}) {
        return execute(sql, params);
    }

    // A transaction that will write: it holds the write lock from its start, so two stations
    // never both read a pool and then collide on the update.
    virtual void beginWrite() = 0;
    // A transaction that changes the schema: one at a time across every process on the record.
    virtual void beginSchemaChange() = 0;
    // Throws SqlFailure when the commit itself failed; the write may then be kept or not.
    virtual void commit() = 0;
    // Never throws: it runs after a failure, and the database drops an unfinished transaction
    // itself when the connection ends.
    virtual void rollback() noexcept = 0;

    // A statement that writes, committed on its own.
    virtual std::vector<SqlRow> writeOne(std::string_view sql, const std::vector<SqlValue>& params) = 0;

    virtual bool tableExists(std::string_view table) = 0;
    // Whether the database holds tables other than the record's (names starting "palisade_").
    virtual bool hasOtherTables() = 0;
    // Whether the location is a file shared by the processes of one machine only (SQLite).
    virtual bool isFile() const = 0;

protected:
    virtual std::vector<SqlRow> execute(std::string_view sql, const std::vector<SqlValue>& params) = 0;
};

bool isPostgresLocation(std::string_view location);
// The location for messages: a PostgreSQL URI's password (in the user part or as a parameter)
// replaced by "***".
std::string displayLocation(std::string_view location);

std::unique_ptr<SqlConnection> openSqlite(const std::string& location, const ConnectionOptions& options);
std::unique_ptr<SqlConnection> openPostgres(const std::string& location, const ConnectionOptions& options);
// The backend chosen by the location text.
std::unique_ptr<SqlConnection> openConnection(const std::string& location, const ConnectionOptions& options);

} // namespace palisade::record::detail
