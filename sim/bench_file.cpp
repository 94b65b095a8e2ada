#include "sim/bench_file.h"

#include "device/crc8.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <variant>

namespace palisade::sim {

namespace {

using Json = nlohmann::ordered_json;
using PathStep = std::variant<std::string, std::size_t>;
using JsonPath = std::vector<PathStep>;

std::string formatMessage(const std::string& file, std::size_t line, const std::string& problem) {
    return line == 0 ? file + ": " + problem : file + ":" + std::to_string(line) + ": " + problem;
}

std::size_t lineAt(const std::string& text, std::size_t offset) {
    offset = std::min(offset, text.size());
    return 1 + static_cast<std::size_t>(
                   std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// Finds where an element of an already validated JSON text starts, so that a complaint about a
// field can name its line: nlohmann keeps no positions once the text is parsed. For an object
// member the position is that of its key.
class JsonLocator {
public:
    explicit JsonLocator(const std::string& text) : m_text(text) {}

    std::size_t find(const JsonPath& path) {
        // A byte order mark is allowed before the JSON text.
        m_pos = m_text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
        skipBlanks();
        return findFrom(path, 0);
    }

private:
    static constexpr std::size_t kNotFound = std::string::npos;

    std::size_t findFrom(const JsonPath& path, std::size_t depth) {
        if (depth == path.size()) {
            return m_pos;
        }
        const char open = peek();
        if (const auto* key = std::get_if<std::string>(&path[depth]); key != nullptr && open == '{') {
            ++m_pos;
            while (skipBlanks(), peek() == '"') {
                const std::size_t keyPos = m_pos;
                const std::string name = readString();
                skipBlanks();
                ++m_pos; // ':'
                skipBlanks();
                if (name == *key) {
                    return depth + 1 == path.size() ? keyPos : findFrom(path, depth + 1);
                }
                skipValue();
                skipBlanks();
                if (peek() == ',') {
                    ++m_pos;
                }
            }
        } else if (const auto* index = std::get_if<std::size_t>(&path[depth]);
                   index != nullptr && open == '[') {
            ++m_pos;
            for (std::size_t i = 0; skipBlanks(), peek() != ']' && m_pos < m_text.size(); ++i) {
                if (i == *index) {
                    return findFrom(path, depth + 1);
                }
                skipValue();
                skipBlanks();
                if (peek() == ',') {
                    ++m_pos;
                }
            }
        }
        return kNotFound;
    }

    char peek() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }

    void skipBlanks() {
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])) != 0) {
            ++m_pos;
        }
    }

    // Keys are compared as written; the field names this reader knows need no escapes.
    std::string readString() {
        std::string value;
        ++m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] != '"') {
            if (m_text[m_pos] == '\\') {
                value += m_text[m_pos++];
            }
            if (m_pos < m_text.size()) {
                value += m_text[m_pos++];
            }
        }
        ++m_pos;
        return value;
    }

    void skipValue() {
        const char c = peek();
        if (c == '"') {
            readString();
            return;
        }
        if (c == '{' || c == '[') {
            int depth = 0;
            while (m_pos < m_text.size()) {
                const char d = m_text[m_pos];
                if (d == '"') {
                    readString();
                    continue;
                }
                ++m_pos;
                if (d == '{' || d == '[') {
                    ++depth;
                } else if ((d == '}' || d == ']') && --depth == 0) {
                    return;
                }
            }
            return;
        }
        while (m_pos < m_text.size() &&
               std::string_view(",}] \t\r\n").find(m_text[m_pos]) == std::string_view::npos) {
            ++m_pos;
        }
    }

    const std::string& m_text;
    std::size_t m_pos = 0;
};

class Reader {
public:
    Reader(const std::string& text, const std::string& fileName) : m_text(text), m_fileName(fileName) {}

    BenchFileContents read() {
        Json root;
        try {
            root = Json::parse(m_text);
        } catch (const Json::parse_error& e) {
            // The byte index is that of the last character read: the one that broke the syntax.
            const std::size_t offset = e.byte > 0 ? e.byte - 1 : 0;
            throw BenchFileError(m_fileName, lineAt(m_text, offset),
                                 "JSON syntax error: " + syntaxProblem(e.what()));
        }
        if (!root.is_object()) {
            fail({}, "the bench file must be a JSON object with a \"devices\" list");
        }
        for (const auto& [name, value] : root.items()) {
            if (name != "devices") {
                fail({name}, "unknown field \"" + name + "\"; the bench file holds only \"devices\"");
            }
        }
        if (!root.contains("devices")) {
            fail({}, "the field \"devices\" is missing");
        }
        const Json& devices = root["devices"];
        if (!devices.is_array()) {
            fail({"devices"}, "\"devices\" must be a list of device objects");
        }
        BenchFileContents contents;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            contents.devices.push_back(readDevice(devices[i], i, contents.warnings));
        }
        return contents;
    }

private:
    static std::string syntaxProblem(const std::string& what) {
        // "[json.exception.parse_error.101] parse error at line 3, column 31: syntax error ..."
        const auto start = what.find("parse error");
        const auto colon = start == std::string::npos ? std::string::npos : what.find(": ", start);
        return colon == std::string::npos ? what : what.substr(colon + 2);
    }

    [[noreturn]] void fail(const JsonPath& path, const std::string& problem) const {
        std::size_t line = 1;
        if (!path.empty()) {
            const std::size_t offset = JsonLocator(m_text).find(path);
            line = offset == std::string::npos ? 1 : lineAt(m_text, offset);
        }
        throw BenchFileError(m_fileName, line, problem);
    }

    std::size_t lineOf(const JsonPath& path) const {
        const std::size_t offset = JsonLocator(m_text).find(path);
        return offset == std::string::npos ? 0 : lineAt(m_text, offset);
    }

    // The index as in the file's list, counted from 0, in a form that says so.
    static std::string deviceName(std::size_t index) { return "devices[" + std::to_string(index) + "]"; }

    static std::string fieldName(std::size_t index, const std::string& field) {
        return deviceName(index) + ", field \"" + field + "\"";
    }

    template <std::size_t N>
    std::array<std::uint8_t, N> hexField(const Json& value, std::size_t index, const std::string& field,
                                         JsonPath path) const {
        if (!value.is_string()) {
            fail(path,
                 fieldName(index, field) + ": expected a text of " + std::to_string(2 * N) + " hex digits");
        }
        std::string digits;
        for (const char c : value.get<std::string>()) {
            if (std::isspace(static_cast<unsigned char>(c)) != 0) {
                continue;
            }
            if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
                fail(path, fieldName(index, field) + ": '" + std::string(1, c) + "' is not a hex digit");
            }
            digits += c;
        }
        if (digits.size() != 2 * N) {
            fail(path, fieldName(index, field) + ": expected " + std::to_string(2 * N) +
                           " hex digits, found " + std::to_string(digits.size()));
        }
        std::array<std::uint8_t, N> bytes{};
        for (std::size_t i = 0; i < N; ++i) {
            bytes[i] = static_cast<std::uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
        }
        return bytes;
    }

    bool boolField(const Json& value, const std::string& what, const JsonPath& path) const {
        if (!value.is_boolean()) {
            fail(path, what + ": expected true or false");
        }
        return value.get<bool>();
    }

    // A count, or true for one and false for none.
    std::uint64_t countField(const Json& value, const std::string& what, const JsonPath& path) const {
        if (value.is_boolean()) {
            return value.get<bool>() ? 1 : 0;
        }
        if (!value.is_number_unsigned()) {
            fail(path, what + ": expected a whole number of 0 or more");
        }
        return value.get<std::uint64_t>();
    }

    BenchFileDevice readDevice(const Json& object, std::size_t index,
                               std::vector<std::string>& warnings) const {
        const JsonPath devicePath{std::string("devices"), index};
        if (!object.is_object()) {
            fail(devicePath, deviceName(index) + ": expected an object with the device's fields");
        }
        auto at = [&](const std::string& field) {
            JsonPath path = devicePath;
            path.emplace_back(field);
            return path;
        };

        BenchFileDevice device;
        DeviceConfig& config = device.config;
        if (object.contains("id")) {
            const auto shown = hexField<8>(object["id"], index, "id", at("id"));
            std::reverse_copy(shown.begin(), shown.end(), config.memory.idRom.begin());
            if (config.memory.idRom == kBlankId) {
                config.memory.status[7] = 0xFF;
            } else if (const auto crc = crc8Of(std::span(config.memory.idRom).first(7));
                       crc != config.memory.idRom[7]) {
                const std::size_t line = lineOf(at("id"));
                warnings.push_back(formatMessage(m_fileName, line,
                                                 deviceName(index) + ": the ID " +
                                                     idDisplayText(config.memory.idRom) + " has the CRC " +
                                                     HexByteText(config.memory.idRom[7]) + " where " +
                                                     HexByteText(crc) + " is right; loaded as written"));
            }
        }
        for (const auto& [field, value] : object.items()) {
            if (field == "id") {
                continue;
            } else if (field == "eprom") {
                config.memory.eprom = hexField<kEpromSize>(value, index, field, at(field));
            } else if (field == "status") {
                config.memory.status = hexField<kStatusSize>(value, index, field, at(field));
            } else if (field == "key") {
                config.memory.key = hexField<kKeySize>(value, index, field, at(field));
            } else if (field == "profile") {
                config.memory.profile = hexField<1>(value, index, field, at(field))[0];
            } else if (field == "idRomInhibited") {
                config.memory.idRomInhibited = boolField(value, fieldName(index, field), at(field));
            } else if (field == "authTime") {
                if (!value.is_number() || value.get<double>() < 0.0) {
                    fail(at(field), fieldName(index, field) + ": expected a number of seconds, 0 or more");
                }
                config.authSeconds = value.get<double>();
            } else if (field == "faults") {
                config.faults = readFaults(value, index, at(field));
                device.faultsJson = value.dump();
            } else {
                fail(at(field),
                     deviceName(index) + ": unknown field \"" + field +
                         "\"; known: id, eprom, status, key, profile, idRomInhibited, authTime, faults");
            }
        }
        return device;
    }

    DeviceFaults readFaults(const Json& object, std::size_t index, const JsonPath& path) const {
        if (!object.is_object()) {
            fail(path, fieldName(index, "faults") + ": expected an object");
        }
        DeviceFaults faults;
        for (const auto& [name, value] : object.items()) {
            JsonPath at = path;
            at.emplace_back(name);
            const std::string what = deviceName(index) + ", fault \"" + name + "\"";
            if (name == "presenceOnly") {
                faults.presenceOnly = boolField(value, what, at);
            } else if (name == "leaveAfterBytes") {
                if (!value.is_number_unsigned()) {
                    fail(at, what + ": expected a whole number of 0 or more");
                }
                faults.leaveAfterBytes = value.get<std::uint64_t>();
            } else if (name == "corruptCommandCrc") {
                faults.corruptCommandCrcs =
                    static_cast<int>(std::min<std::uint64_t>(countField(value, what, at), 1'000'000));
            } else if (name == "corruptDataCrc") {
                faults.corruptDataCrcs =
                    static_cast<int>(std::min<std::uint64_t>(countField(value, what, at), 1'000'000));
            } else if (name == "neverDone") {
                faults.neverDone = boolField(value, what, at);
            } else if (name == "ignorePulses") {
                faults.ignorePulses = boolField(value, what, at);
            } else {
                fail(at, deviceName(index) + ": unknown fault \"" + name +
                             "\"; known: presenceOnly, leaveAfterBytes, corruptCommandCrc, corruptDataCrc, "
                             "neverDone, ignorePulses");
            }
        }
        return faults;
    }

    const std::string& m_text;
    const std::string& m_fileName;
};

template <std::size_t N>
std::string hexText(const std::array<std::uint8_t, N>& bytes, std::size_t group = 0) {
    std::string text;
    for (std::size_t i = 0; i < N; ++i) {
        if (group != 0 && i != 0 && i % group == 0) {
            text += ' ';
        }
        text += HexByteText(bytes[i]);
    }
    return text;
}

} // namespace

BenchFileError::BenchFileError(std::string file, std::size_t line, std::string problem)
    : AdapterChoiceError(formatMessage(file, line, problem)), m_file(std::move(file)), m_line(line),
      m_problem(std::move(problem)) {}

std::string idDisplayText(const IdBytes& id) {
    std::string text;
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        text += HexByteText(*it);
    }
    return text;
}

BenchFileContents parseBenchFile(const std::string& text, const std::string& fileName) {
    return Reader(text, fileName).read();
}

BenchFileContents readBenchFile(const std::filesystem::path& file) {
    const std::string name = file.string();
    std::error_code error;
    if (std::filesystem::is_directory(file, error)) {
        throw BenchFileError(name, 0, "this is a folder, not a bench file");
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw BenchFileError(name, 0, std::string("cannot open the bench file: ") + std::strerror(errno));
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        throw BenchFileError(name, 0, std::string("cannot read the bench file: ") + std::strerror(errno));
    }
    return parseBenchFile(text.str(), name);
}

std::string formatBenchFile(const std::vector<BenchFileDevice>& devices) {
    Json list = Json::array();
    const DeviceConfig defaults;
    for (const auto& device : devices) {
        const DeviceMemory& memory = device.config.memory;
        Json object;
        object["id"] = idDisplayText(memory.idRom);
        object["eprom"] = hexText(memory.eprom, kBlockSize);
        object["status"] = hexText(memory.status);
        object["key"] = hexText(memory.key);
        object["profile"] = HexByteText(memory.profile);
        object["idRomInhibited"] = memory.idRomInhibited;
        if (device.config.authSeconds != defaults.authSeconds) {
            object["authTime"] = device.config.authSeconds;
        }
        if (!device.faultsJson.empty()) {
            object["faults"] = Json::parse(device.faultsJson);
        } else if (device.config.faults.any()) {
            const DeviceFaults& faults = device.config.faults;
            Json written = Json::object();
            if (faults.presenceOnly) {
                written["presenceOnly"] = true;
            }
            if (faults.leaveAfterBytes) {
                written["leaveAfterBytes"] = *faults.leaveAfterBytes;
            }
            if (faults.corruptCommandCrcs > 0) {
                written["corruptCommandCrc"] = faults.corruptCommandCrcs;
            }
            if (faults.corruptDataCrcs > 0) {
                written["corruptDataCrc"] = faults.corruptDataCrcs;
            }
            if (faults.neverDone) {
                written["neverDone"] = true;
            }
            if (faults.ignorePulses) {
                written["ignorePulses"] = true;
            }
            object["faults"] = written;
        }
        list.push_back(std::move(object));
    }
    Json root;
    root["devices"] = std::move(list);
    return root.dump(2) + "\n";
}

void writeFileAtomically(const std::filesystem::path& file, const std::string& text) {
    const std::filesystem::path folder =
        file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    // Hidden, and unique through mkstemp. (Appending, not "." + name: GCC 12 at -O2 warns wrongly
    // about that concatenation.)
    std::string temporaryName = ".";
    temporaryName += file.filename().string();
    temporaryName += ".XXXXXX";
    std::string pattern = (folder / temporaryName).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        throw std::runtime_error("cannot create a temporary file next to " + file.string() + ": " +
                                 std::strerror(errno));
    }
    auto failWith = [&](const std::string& what) {
        const int code = errno;
        ::close(fd);
        ::unlink(pattern.c_str());
        throw std::runtime_error(what + " " + file.string() + ": " + std::strerror(code));
    };
    // The replacement keeps the permissions of the file it replaces.
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) {
        ::fchmod(fd, info.st_mode & 07777);
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failWith("cannot write");
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        failWith("cannot flush");
    }
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(pattern.c_str());
        throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(code));
    }
    if (::rename(pattern.c_str(), file.c_str()) != 0) {
        const int code = errno;
        ::unlink(pattern.c_str());
        throw std::runtime_error("cannot replace " + file.string() + ": " + std::strerror(code));
    }
}

} // namespace palisade::sim
