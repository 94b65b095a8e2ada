#include "files/ini_file.h"

#include <stdexcept>

namespace palisade {

IniFileRead parseIniFile(std::string_view bytes) {
    IniFileRead result;
    auto decoded = decodeText(bytes);
    if (!decoded.ok()) {
        result.error = std::move(decoded.error);
        return result;
    }
    if (decoded.text.find('\0') != std::string::npos) {
        result.error = "not a text file (it holds NUL characters)";
        return result;
    }
    result.encoding = decoded.encoding;
    result.document = IniDocument::parse(decoded.text);
    return result;
}

IniFileRead readIniFile(const std::filesystem::path& path, const IoFaults* faults) {
    auto read = readWholeFile(path, kMaxDataFileSize, faults);
    if (!read.ok()) {
        IniFileRead result;
        result.error = std::move(read.error);
        result.missing = read.missing;
        return result;
    }
    return parseIniFile(read.bytes);
}

FileStatus updateIniFile(const std::filesystem::path& path, const std::function<void(IniDocument&)>& edit,
                         const IoFaults* faults) {
    auto read = readIniFile(path, faults);
    if (!read.ok() && !read.missing) {
        return {std::move(read.error)};
    }
    try {
        edit(read.document);
    } catch (const std::invalid_argument& e) {
        return {e.what()};
    }
    return replaceFileContents(path, encodeText(read.document.text(), read.encoding), faults);
}

std::string ReadIniValue(std::string_view section, std::string_view key, std::string_view defaultValue,
                         const std::filesystem::path& file) {
    std::string raw;
    if (auto read = readIniFile(file); read.ok()) {
        raw = read.document.rawValue(section, key);
    }
    if (raw.empty()) {
        if (!defaultValue.empty()) {
            const auto written =
                updateIniFile(file, [&](IniDocument& doc) { doc.setEntry(section, key, defaultValue); });
            (void)written;
        }
        return std::string(defaultValue);
    }
    return iniCutComment(raw);
}

} // namespace palisade
