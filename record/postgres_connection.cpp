// The PostgreSQL backend: a small RAII layer over libpq.
#include "record/sql_connection.h"

#include <libpq-fe.h>
#include <string>

namespace palisade::record::detail {

namespace {

struct ConnectionFinish {
    void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct ResultClear {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultClear>;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

SqlFailure::Kind failureKind(std::string_view state) {
    if (state == "53100") {
        return SqlFailure::Kind::Full;
    }
    if (state == "25006" || state == "42501") { // read-only transaction, no privilege
        return SqlFailure::Kind::ReadOnly;
    }
    if (state == "55P03" || state == "40P01") { // lock timeout, deadlock
        return SqlFailure::Kind::Busy;
    }
    if (state.starts_with("08") || state.starts_with("57P")) { // connection lost, server shut down
        return SqlFailure::Kind::Lost;
    }
    if (state.starts_with("58")) { // system error (I/O)
        return SqlFailure::Kind::Io;
    }
    return SqlFailure::Kind::Other;
}

// '?' placeholders as libpq's $1, $2, ...; the record's statements hold no '?' in a literal.
std::string numberedPlaceholders(std::string_view sql) {
    std::string out;
    int number = 0;
    for (const char c : sql) {
        if (c == '?') {
            out += '$' + std::to_string(++number);
        } else {
            out += c;
        }
    }
    return out;
}

void ignoreNotice(void*, const char*) {}

class PostgresConnection final : public SqlConnection {
public:
    PostgresConnection(const std::string& location, const ConnectionOptions& options)
        : m_lockTimeout(std::to_string(options.busyTimeout.count()) + "ms") {
        // Defaults first: the URI (expanded from dbname) overrides any of them. Keepalives and the
        // TCP timeout make a server that vanished from the network an error within seconds instead
        // of a station hanging on a commit.
        const char* keys[] = {"connect_timeout",     "keepalives",       "keepalives_idle",
                              "keepalives_interval", "keepalives_count", "tcp_user_timeout",
                              "application_name",    "dbname",           nullptr};
        const char* values[] = {"10", "1", "10", "5", "3", "30000", "palisade", location.c_str(), nullptr};
        m_connection.reset(PQconnectdbParams(keys, values, 1));
        if (!m_connection || PQstatus(m_connection.get()) != CONNECTION_OK) {
            throw SqlFailure(SqlFailure::Kind::Lost,
                             m_connection ? trimmed(PQerrorMessage(m_connection.get())) : "out of memory");
        }
        configureSession();
    }

    std::vector<SqlRow> execute(std::string_view sql, const std::vector<SqlValue>& params) override {
        if (!m_inTransaction) {
            reconnectIfLost();
        }
        return run(sql, params, false);
    }

    void beginWrite() override {
        reconnectIfLost();
        run("BEGIN", {}, false);
        m_inTransaction = true;
    }

    void beginSchemaChange() override {
        beginWrite();
        // Two stations opening a new database at once would otherwise both create the tables;
        // the lock ends with the transaction. The number is the record's own: "palisade".
        try {
            run("SELECT pg_advisory_xact_lock(7061746973616465)", {}, false);
        } catch (...) {
            rollback();
            throw;
        }
    }

    void commit() override {
        m_inTransaction = false;
        run("COMMIT", {}, true);
    }

    void rollback() noexcept override {
        m_inTransaction = false;
        if (PQstatus(m_connection.get()) == CONNECTION_OK) {
            Result(PQexec(m_connection.get(), "ROLLBACK"));
        }
    }

    std::vector<SqlRow> writeOne(std::string_view sql, const std::vector<SqlValue>& params) override {
        reconnectIfLost();
        return run(sql, params, true);
    }

    bool tableExists(std::string_view table) override {
        // A query of the catalog with the statement's own snapshot: name look-ups (to_regclass)
        // go through a cache that can still miss a table another station created while this one
        // waited for the schema lock.
        return !query("SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = current_schema() AND tablename "
                      "= ?",
                      {std::string(table)})
                    .empty();
    }

    bool hasOtherTables() override {
        // A PostgreSQL database is often shared with other applications; the record's tables all
        // start with "palisade_" and live beside theirs.
        return false;
    }

    bool isFile() const override { return false; }

private:
    // The settings every session of the record runs with, also after a reconnection.
    void configureSession() {
        PQsetNoticeProcessor(m_connection.get(), ignoreNotice, nullptr);
        // A commit returns once the server has it on disk, whatever the server's default.
        run("SET synchronous_commit = on", {}, false);
        run("SET lock_timeout = '" + m_lockTimeout + "'", {}, false);
    }

    // A connection lost between two calls (a server restart) is made again before the next
    // transaction starts; never inside one, where the first part may be lost.
    void reconnectIfLost() {
        if (PQstatus(m_connection.get()) == CONNECTION_OK) {
            return;
        }
        PQreset(m_connection.get());
        if (PQstatus(m_connection.get()) != CONNECTION_OK) {
            throw SqlFailure(SqlFailure::Kind::Lost, trimmed(PQerrorMessage(m_connection.get())));
        }
        configureSession();
    }

    std::vector<SqlRow> run(std::string_view sql, const std::vector<SqlValue>& params, bool commits) {
        std::vector<std::string> texts;
        texts.reserve(params.size());
        std::vector<const char*> values;
        for (const auto& param : params) {
            if (const auto* number = std::get_if<std::int64_t>(&param)) {
                texts.push_back(std::to_string(*number));
                values.push_back(texts.back().c_str());
            } else if (const auto* text = std::get_if<std::string>(&param)) {
                texts.push_back(*text);
                values.push_back(texts.back().c_str());
            } else {
                texts.emplace_back();
                values.push_back(nullptr);
            }
        }
        const std::string statement = numberedPlaceholders(sql);
        Result result(PQexecParams(m_connection.get(), statement.c_str(), static_cast<int>(values.size()),
                                   nullptr, values.data(), nullptr, nullptr, 0));
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
            // Every error the server sends has a SQLSTATE; one without was made by libpq because
            // the connection failed.
            const bool lost = PQstatus(m_connection.get()) != CONNECTION_OK || state == nullptr;
            std::string text = result ? trimmed(PQresultErrorMessage(result.get())) : std::string();
            if (text.empty()) {
                text = trimmed(PQerrorMessage(m_connection.get()));
            }
            if (m_inTransaction) {
                rollback();
            }
            // A statement that was to commit and lost its server may have committed before the
            // answer was lost.
            throw SqlFailure(lost ? SqlFailure::Kind::Lost : failureKind(state ? state : ""), text,
                             commits && lost);
        }
        std::vector<SqlRow> rows;
        const int count = PQntuples(result.get());
        const int columns = PQnfields(result.get());
        rows.reserve(static_cast<std::size_t>(count));
        for (int r = 0; r < count; ++r) {
            SqlRow row;
            for (int c = 0; c < columns; ++c) {
                if (PQgetisnull(result.get(), r, c)) {
                    row.columns.emplace_back();
                } else {
                    row.columns.emplace_back(
                        std::string(PQgetvalue(result.get(), r, c),
                                    static_cast<std::size_t>(PQgetlength(result.get(), r, c))));
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    std::unique_ptr<PGconn, ConnectionFinish> m_connection;
    std::string m_lockTimeout;
    bool m_inTransaction = false;
};

} // namespace

std::unique_ptr<SqlConnection> openPostgres(const std::string& location, const ConnectionOptions& options) {
    return std::make_unique<PostgresConnection>(location, options);
}

} // namespace palisade::record::detail
