#pragma once

// The record's schema: the steps that build it, each a version, and the version a database has.

#include "record/sql_connection.h"

#include <string_view>

namespace palisade::record::detail {

// The schema this tool creates and understands.
inline constexpr int kSchemaVersion = 2;

// The version stored in palisade_meta; 0 where the database holds no record yet. Throws
// SqlFailure.
int schemaVersion(SqlConnection& connection);

// Runs every step from version `from` on, inside the schema-change transaction the caller holds,
// and stores the new version; `toolVersion` is kept beside it to say which tool did it.
void migrateSchema(SqlConnection& connection, int from, std::string_view toolVersion);

} // namespace palisade::record::detail
