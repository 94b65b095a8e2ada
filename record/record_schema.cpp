#include "record/record_schema.h"

#include <array>
#include <string>
#include <vector>

namespace palisade::record::detail {

namespace {

// The same statements run on SQLite and PostgreSQL: BIGINT holds a 48-bit serial in both, and
// both keep the CHECK constraints, so a bad state cannot reach the table whatever writes it.
struct SchemaStep {
    int version;
    std::vector<std::string_view> statements;
};

const std::array<SchemaStep, 2>& schemaSteps() {
    static const std::array<SchemaStep, 2> steps{{
        {1,
         {
             "CREATE TABLE palisade_pool ("
             " id BIGINT NOT NULL PRIMARY KEY CHECK (id = 1),"
             " family BIGINT NOT NULL CHECK (family BETWEEN 0 AND 255),"
             " serial_start BIGINT NOT NULL CHECK (serial_start BETWEEN 0 AND 281474976710655),"
             " serial_end BIGINT NOT NULL CHECK (serial_end BETWEEN serial_start AND 281474976710655),"
             " next_serial BIGINT NOT NULL CHECK (next_serial BETWEEN serial_start AND serial_end + 1),"
             " created TEXT NOT NULL)",
             "CREATE TABLE palisade_chips ("
             " serial BIGINT NOT NULL PRIMARY KEY,"
             " family BIGINT NOT NULL,"
             " id TEXT NOT NULL,"
             " original_id TEXT NOT NULL,"
             " state TEXT NOT NULL CHECK (state IN ('allocated', 'id_programmed', 'programmed', 'verified',"
             " 'failed')),"
             " station TEXT NOT NULL,"
             " tool_version TEXT NOT NULL,"
             " image_name TEXT NOT NULL,"
             " image_sha256 TEXT NOT NULL,"
             " allocated TEXT NOT NULL,"
             " id_programmed TEXT,"
             " programmed TEXT,"
             " verified TEXT,"
             " failed TEXT,"
             " failure TEXT,"
             " updated TEXT NOT NULL)",
             // A second row with the same ID would mean a serial handed out twice.
             "CREATE UNIQUE INDEX palisade_chips_by_id ON palisade_chips (id)",
             "CREATE INDEX palisade_chips_by_original_id ON palisade_chips (original_id)",
             "CREATE INDEX palisade_chips_by_state ON palisade_chips (state)",
         }},
        {2,
         {
             "ALTER TABLE palisade_chips ADD COLUMN id_programming_started TEXT",
             "ALTER TABLE palisade_chips ADD COLUMN key_programmed TEXT",
             "ALTER TABLE palisade_chips ADD COLUMN key_master_fingerprint TEXT",
             // A version-1 row still allocated may have had ID pulses: nothing said otherwise.
             "UPDATE palisade_chips SET id_programming_started = allocated WHERE state = 'allocated'",
         }},
    }};
    return steps;
}

} // namespace

int schemaVersion(SqlConnection& connection) {
    if (!connection.tableExists("palisade_meta")) {
        return 0;
    }
    const auto rows = connection.query("SELECT value FROM palisade_meta WHERE key = 'schema_version'");
    return rows.empty() ? 0 : static_cast<int>(rows.front().integer(0));
}

void migrateSchema(SqlConnection& connection, int from, std::string_view toolVersion) {
    if (!connection.tableExists("palisade_meta")) {
        connection.query("CREATE TABLE palisade_meta (key TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL)");
        connection.query("INSERT INTO palisade_meta (key, value) VALUES ('created_by', ?)",
                         {std::string(toolVersion)});
    }
    for (const auto& step : schemaSteps()) {
        if (step.version <= from) {
            continue;
        }
        for (const auto statement : step.statements) {
            connection.query(statement);
        }
    }
    const auto store = [&](const char* key, const std::string& value) {
        connection.query("DELETE FROM palisade_meta WHERE key = ?", {std::string(key)});
        connection.query("INSERT INTO palisade_meta (key, value) VALUES (?, ?)", {std::string(key), value});
    };
    store("schema_version", std::to_string(kSchemaVersion));
    store("migrated_by", std::string(toolVersion));
}

} // namespace palisade::record::detail
