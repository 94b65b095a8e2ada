// The record's rows as the export texts; the command line only prints them.
#include "record/production_record.h"

#include <nlohmann/json.hpp>

namespace palisade::record {

namespace {

// Column names and values in export order, shared by JSON and CSV so the two never differ.
constexpr std::array<std::string_view, 13> kColumns = {
    "serial", "id",      "original_id",    "state",        "station", "image_sha256",
    "time",   "failure", "key_programmed", "tool_version", "image",   "key_master_fingerprint",
    "updated"};

std::array<std::string, kColumns.size()> exportValues(const ChipRow& row) {
    return {serialText(row.serial),
            row.id,
            row.originalId,
            std::string(stateName(row.state)),
            row.station,
            row.imageSha256,
            row.allocated,
            row.failure,
            row.keyProgrammed,
            row.toolVersion,
            row.imageName,
            row.keyMasterFingerprint,
            row.updated};
}

std::string csvField(const std::string& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos) {
        return value;
    }
    std::string quoted = "\"";
    for (const char c : value) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + '"';
}

} // namespace

std::string exportJson(const std::vector<ChipRow>& rows) {
    nlohmann::ordered_json chips = nlohmann::ordered_json::array();
    for (const auto& row : rows) {
        const auto values = exportValues(row);
        nlohmann::ordered_json chip = nlohmann::ordered_json::object();
        for (std::size_t i = 0; i < kColumns.size(); ++i) {
            chip[std::string(kColumns[i])] = values[i];
        }
        chips.push_back(std::move(chip));
    }
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["chips"] = std::move(chips);
    // Texts typed on a station (file names, station names) may not be UTF-8; a replacement
    // character is better than an export that fails.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string exportCsv(const std::vector<ChipRow>& rows) {
    std::string text;
    const auto line = [&](const auto& values) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            text += (i == 0 ? "" : ",") + csvField(std::string(values[i]));
        }
        text += "\r\n";
    };
    line(kColumns);
    for (const auto& row : rows) {
        line(exportValues(row));
    }
    return text;
}

} // namespace palisade::record
