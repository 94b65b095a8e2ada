#include "record/sql_connection.h"

#include <charconv>

namespace palisade::record::detail {

const std::string& SqlRow::text(std::size_t column) const {
    static const std::string kNull;
    const auto& value = columns.at(column);
    return value ? *value : kNull;
}

std::int64_t SqlRow::integer(std::size_t column) const {
    const auto& value = columns.at(column);
    std::int64_t number = 0;
    if (!value || std::from_chars(value->data(), value->data() + value->size(), number).ec != std::errc()) {
        throw SqlFailure(SqlFailure::Kind::Other,
                         "a number was expected in the record, not \"" + value.value_or("NULL") + "\"");
    }
    return number;
}

bool isPostgresLocation(std::string_view location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::string displayLocation(std::string_view location) {
    if (!isPostgresLocation(location)) {
        return std::string(location);
    }
    std::string text(location);
    const std::size_t authority = text.find("://") + 3;
    const std::size_t authorityEnd = std::min(text.find_first_of("/?", authority), text.size());
    const std::size_t at = text.rfind('@', authorityEnd);
    if (at != std::string::npos && at >= authority) {
        const std::size_t colon = text.find(':', authority);
        if (colon < at) {
            text.replace(colon + 1, at - colon - 1, "***");
        }
    }
    std::size_t parameter = text.find('?');
    while (parameter != std::string::npos) {
        const std::size_t start = parameter + 1;
        const std::size_t end = std::min(text.find('&', start), text.size());
        if (text.compare(start, 9, "password=") == 0) {
            text.replace(start + 9, end - start - 9, "***");
        }
        parameter = text.find('&', start);
    }
    return text;
}

std::unique_ptr<SqlConnection> openConnection(const std::string& location, const ConnectionOptions& options) {
    return isPostgresLocation(location) ? openPostgres(location, options) : openSqlite(location, options);
}

} // namespace palisade::record::detail
