#include "sim/bench_file.h"

#include "device/crc8.h"
#include "device/hex_digits.h"
#include "files/file_io.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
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

// Where the first number outside the range of a double stands in a JSON text, and how it is written.
std::pair<std::size_t, std::string> firstHugeNumber(const std::string& text) {
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c)) != 0) {
            std::size_t end = i;
            while (end < text.size() &&
                   std::string_view("+-.eE0123456789").find(text[end]) != std::string_view::npos) {
                ++end;
            }
            const std::string number = text.substr(i, end - i);
            if (std::isinf(std::strtod(number.c_str(), nullptr))) {
                return {i, number};
            }
            i = end - 1;
        }
    }
    return {0, "in the file"};
}

class Reader {
public:
    Reader(const std::string& text, const std::string& fileName) : m_text(text), m_fileName(fileName) {}

    BenchFileContents read() {
        const Json root = parse();
        if (!root.is_object()) {
            fail({}, "the bench file must be a JSON object with a \"devices\" list");
        }
        for (const auto& [name, value] : root.items()) {
            if (name != "devices" && name != "line" && name != "done") {
                fail({name}, "unknown field \"" + name +
                                 "\"; the bench file holds only \"devices\", \"line\" and \"done\"");
            }
        }
        BenchFileContents contents;
        if (root.contains("devices")) {
            readDevices(root["devices"], contents);
        } else if (!root.contains("line")) {
            fail({}, "the field \"devices\" is missing");
        }
        if (root.contains("line")) {
            contents.line = readLine(root["line"], contents.warnings);
        }
        if (root.contains("done")) {
            const Json& done = root["done"];
            if (!done.is_array()) {
                fail({"done"}, "\"done\" must be a list of device objects");
            }
            for (std::size_t i = 0; i < done.size(); ++i) {
                const std::string name = "done[" + std::to_string(i) + "]";
                // Chips off the bus: an ID they were given wrong is what a test looks for, not news.
                contents.done.push_back(
                    readDevice(done[i], {std::string("done"), i}, name, Record::Pulses, nullptr));
            }
        }
        return contents;
    }

    BenchFileDevice readOneDevice(std::vector<std::string>* warnings) {
        return readDevice(parse(), {}, "the device", Record::State, warnings);
    }

private:
    // The fields a device object may hold beyond its state: the chips of a line also keep the pulses
    // they went through.
    enum class Record : std::uint8_t { State, Pulses };

    Json parse() const {
        try {
            return Json::parse(m_text);
        } catch (const Json::parse_error& e) {
            // The byte index is that of the last character read: the one that broke the syntax.
            const std::size_t offset = e.byte > 0 ? e.byte - 1 : 0;
            throw BenchFileError(m_fileName, lineAt(m_text, offset),
                                 "JSON syntax error: " + syntaxProblem(e.what()));
        } catch (const Json::exception&) {
            // The one other failure of a well-formed text: a number too large for any field.
            const auto [offset, number] = firstHugeNumber(m_text);
            throw BenchFileError(m_fileName, lineAt(m_text, offset),
                                 "the number " + number + " is too large for any field of a bench file");
        }
    }

    void readDevices(const Json& devices, BenchFileContents& contents) const {
        if (!devices.is_array()) {
            fail({"devices"}, "\"devices\" must be a list of device objects");
        }
        std::map<IdBytes, std::size_t> firstWithId;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            contents.devices.push_back(readDevice(devices[i], {std::string("devices"), i}, deviceName(i),
                                                  Record::State, &contents.warnings));
            const IdBytes& id = contents.devices.back().config.memory.idRom;
            if (const auto [first, isNew] = firstWithId.emplace(id, i); !isNew) {
                const std::size_t line = devices[i].is_object() && devices[i].contains("id")
                                             ? lineOf({std::string("devices"), i, std::string("id")})
                                             : lineOf({std::string("devices"), i});
                contents.warnings.push_back(formatMessage(
                    m_fileName, line,
                    deviceName(i) + " has the ID " + idDisplayText(id) + " of " + deviceName(first->second) +
                        ": a search finds the two as one device, and both answer when it is selected"));
            }
        }
    }

    BenchFileLine readLine(const Json& object, std::vector<std::string>& warnings) const {
        const JsonPath path{std::string("line")};
        if (!object.is_object()) {
            fail(path, "\"line\" must be an object: {\"chips\": N, \"device\": {...}, \"place\": 0.3, "
                       "\"takeAway\": 0.3}");
        }
        if (!object.contains("chips")) {
            fail(path, "line: the field \"chips\" is missing");
        }
        BenchFileLine line;
        for (const auto& [field, value] : object.items()) {
            const JsonPath at{std::string("line"), field};
            const std::string what = "line, field \"" + field + "\"";
            if (field == "chips") {
                line.line.chips = wholeField(value, what, at, 0, kMaxBenchFileCount);
            } else if (field == "device") {
                BenchFileDevice device = readDevice(value, at, "line, \"device\"", Record::State, &warnings);
                line.line.device = device.config;
                line.deviceFaultsJson = std::move(device.faultsJson);
                line.deviceGiven = true;
            } else if (field == "place") {
                line.line.placeSeconds = secondsField(value, what, at);
            } else if (field == "takeAway") {
                line.line.takeAwaySeconds = secondsField(value, what, at);
            } else if (field == "placed") {
                line.placed = wholeField(value, what, at, 0, kMaxBenchFileCount);
            } else if (field == "onBus") {
                line.onBus = readDevice(value, at, "line, \"onBus\"", Record::Pulses, &warnings);
            } else {
                fail(at, "line: unknown field \"" + field +
                             "\"; known: chips, device, place, takeAway, placed, onBus");
            }
        }
        if (line.placed > line.line.chips) {
            fail({std::string("line"), std::string("placed")},
                 "line, field \"placed\": " + std::to_string(line.placed) + " is more than the " +
                     std::to_string(line.line.chips) + " chips of the line");
        }
        if (line.onBus && line.placed == 0) {
            fail({std::string("line"), std::string("onBus")},
                 "line, field \"onBus\": a chip on the bus, but \"placed\" says the line has placed none");
        }
        return line;
    }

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

    static std::string fieldName(const std::string& device, const std::string& field) {
        return device + ", field \"" + field + "\"";
    }

    template <std::size_t N>
    std::array<std::uint8_t, N> hexField(const Json& value, const std::string& what,
                                         const JsonPath& path) const {
        if (!value.is_string()) {
            fail(path, what + ": expected a text of " + std::to_string(2 * N) + " hex digits");
        }
        std::string digits;
        for (const char c : value.get<std::string>()) {
            if (std::isspace(static_cast<unsigned char>(c)) != 0) {
                continue;
            }
            if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
                fail(path, what + ": '" + std::string(1, c) + "' is not a hex digit");
            }
            digits += c;
        }
        if (digits.size() != 2 * N) {
            fail(path, what + ": expected " + std::to_string(2 * N) + " hex digits, found " +
                           std::to_string(digits.size()));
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

    // The number as written, for a message: nlohmann would print 1e20 as 100000000000000000000.0.
    std::string numberText(const JsonPath& path) const {
        const std::size_t offset = JsonLocator(m_text).find(path);
        if (offset == std::string::npos) {
            return {};
        }
        // A member is found at its key, a list element at its value.
        std::size_t start = offset;
        if (!path.empty() && std::holds_alternative<std::string>(path.back())) {
            start = m_text.find(':', offset);
            start = start == std::string::npos ? offset : start + 1;
        }
        while (start < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[start])) != 0) {
            ++start;
        }
        std::size_t end = start;
        while (end < m_text.size() &&
               std::string_view(",}] \t\r\n").find(m_text[end]) == std::string_view::npos) {
            ++end;
        }
        return m_text.substr(start, end - start);
    }

    // A whole number from `min` to `max`.
    std::uint64_t wholeField(const Json& value, const std::string& what, const JsonPath& path,
                             std::uint64_t min, std::uint64_t max) const {
        const std::string range = "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
        if (!value.is_number()) {
            fail(path, what + ": expected " + range);
        }
        if (!value.is_number_unsigned() || value.get<std::uint64_t>() < min ||
            value.get<std::uint64_t>() > max) {
            fail(path, what + ": " + numberText(path) + " is not " + range);
        }
        return value.get<std::uint64_t>();
    }

    // A count, or true for one and false for none.
    int countField(const Json& value, const std::string& what, const JsonPath& path) const {
        if (value.is_boolean()) {
            return value.get<bool>() ? 1 : 0;
        }
        return static_cast<int>(wholeField(value, what, path, 0, kMaxBenchFileCount));
    }

    double secondsField(const Json& value, const std::string& what, const JsonPath& path) const {
        const std::string range = "a number of seconds from 0 to " + std::to_string(kMaxBenchFileSeconds);
        if (!value.is_number()) {
            fail(path, what + ": expected " + range);
        }
        const double seconds = value.get<double>();
        if (!(seconds >= 0.0 && seconds <= kMaxBenchFileSeconds)) {
            fail(path, what + ": " + numberText(path) + " is not " + range);
        }
        return seconds;
    }

    // CRC numbers, 1 for the first CRC of the kind: ascending, without repeats.
    std::vector<std::uint64_t> crcNumbersField(const Json& value, const std::string& what,
                                               const JsonPath& path) const {
        if (!value.is_array() || value.empty() || value.size() > kMaxBenchFileCount) {
            fail(path, what +
                           ": expected a list of CRC numbers (1 for the first CRC of that kind the "
                           "device sends), at least one and at most " +
                           std::to_string(kMaxBenchFileCount));
        }
        std::vector<std::uint64_t> numbers;
        for (std::size_t i = 0; i < value.size(); ++i) {
            JsonPath at = path;
            at.emplace_back(i);
            numbers.push_back(wholeField(value[i], what + ", element " + std::to_string(i + 1), at, 1,
                                         kMaxBenchFileByteCount));
        }
        std::sort(numbers.begin(), numbers.end());
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        return numbers;
    }

    // One device object at `path`, named `name` in messages. The warnings (an ID whose CRC is wrong)
    // go to `warnings` when there is one.
    BenchFileDevice readDevice(const Json& object, const JsonPath& path, const std::string& name,
                               Record record, std::vector<std::string>* warnings) const {
        if (!object.is_object()) {
            fail(path, name + ": expected an object with the device's fields");
        }
        auto at = [&](const std::string& field) {
            JsonPath fieldPath = path;
            fieldPath.emplace_back(field);
            return fieldPath;
        };

        BenchFileDevice device;
        DeviceConfig& config = device.config;
        if (object.contains("id")) {
            const auto shown = hexField<8>(object["id"], fieldName(name, "id"), at("id"));
            std::reverse_copy(shown.begin(), shown.end(), config.memory.idRom.begin());
            if (config.memory.idRom == kBlankId) {
                config.memory.status[7] = 0xFF;
            } else if (const auto crc = crc8Of(std::span(config.memory.idRom).first(7));
                       crc != config.memory.idRom[7] && warnings != nullptr) {
                const std::size_t line = lineOf(at("id"));
                warnings->push_back(formatMessage(m_fileName, line,
                                                  name + ": the ID " + idDisplayText(config.memory.idRom) +
                                                      " has the CRC " + HexByteText(config.memory.idRom[7]) +
                                                      " where " + HexByteText(crc) +
                                                      " is right; loaded as written"));
            }
        }
        for (const auto& [field, value] : object.items()) {
            const std::string what = fieldName(name, field);
            if (field == "id") {
                continue;
            } else if (field == "eprom") {
                config.memory.eprom = hexField<kEpromSize>(value, what, at(field));
            } else if (field == "status") {
                config.memory.status = hexField<kStatusSize>(value, what, at(field));
            } else if (field == "key") {
                config.memory.key = hexField<kKeySize>(value, what, at(field));
            } else if (field == "profile") {
                config.memory.profile = hexField<1>(value, what, at(field))[0];
            } else if (field == "idRomInhibited") {
                config.memory.idRomInhibited = boolField(value, what, at(field));
            } else if (field == "authTime") {
                config.authSeconds = secondsField(value, what, at(field));
            } else if (field == "faults") {
                config.faults = readFaults(value, name, at(field));
                device.faultsJson = value.dump();
            } else if (record == Record::Pulses && field == "longestPulse") {
                device.longestPulse = secondsField(value, what, at(field));
            } else if (record == Record::Pulses && field == "overstressedPulses") {
                device.overstressedPulses =
                    static_cast<int>(wholeField(value, what, at(field), 0, kMaxBenchFileCount));
            } else {
                fail(at(field),
                     name + ": unknown field \"" + field +
                         "\"; known: id, eprom, status, key, profile, idRomInhibited, authTime, faults" +
                         (record == Record::Pulses ? ", longestPulse, overstressedPulses" : ""));
            }
        }
        return device;
    }

    DeviceFaults readFaults(const Json& object, const std::string& device, const JsonPath& path) const {
        if (!object.is_object()) {
            fail(path, fieldName(device, "faults") + ": expected an object");
        }
        DeviceFaults faults;
        for (const auto& [name, value] : object.items()) {
            JsonPath at = path;
            at.emplace_back(name);
            const std::string what = device + ", fault \"" + name + "\"";
            if (name == "presenceOnly") {
                faults.presenceOnly = boolField(value, what, at);
            } else if (name == "leaveAfterBytes") {
                faults.leaveAfterBytes = wholeField(value, what, at, 0, kMaxBenchFileByteCount);
            } else if (name == "corruptCommandCrc") {
                faults.corruptCommandCrcs = countField(value, what, at);
            } else if (name == "corruptDataCrc") {
                faults.corruptDataCrcs = countField(value, what, at);
            } else if (name == "corruptCommandCrcAt") {
                faults.corruptCommandCrcAt = crcNumbersField(value, what, at);
            } else if (name == "corruptDataCrcAt") {
                faults.corruptDataCrcAt = crcNumbersField(value, what, at);
            } else if (name == "neverDone") {
                faults.neverDone = boolField(value, what, at);
            } else if (name == "ignorePulses") {
                faults.ignorePulses = boolField(value, what, at);
            } else {
                fail(at, device + ": unknown fault \"" + name +
                             "\"; known: presenceOnly, leaveAfterBytes, corruptCommandCrc, corruptDataCrc, "
                             "corruptCommandCrcAt, corruptDataCrcAt, neverDone, ignorePulses");
            }
        }
        return faults;
    }

    const std::string& m_text;
    const std::string& m_fileName;
};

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

BenchFileContents readBenchFile(const std::filesystem::path& file, const IoFaults* faults) {
    const std::string name = file.string();
    std::error_code error;
    if (std::filesystem::is_directory(file, error)) {
        throw BenchFileError(name, 0, "this is a folder, not a bench file");
    }
    const ReadResult read = readWholeFile(file, kMaxBenchFileSize, faults);
    if (!read.ok()) {
        throw BenchFileError(name, 0, "cannot read the bench file: " + read.error);
    }
    return parseBenchFile(read.bytes, name);
}

namespace {

Json deviceObject(const BenchFileDevice& device, bool withPulses) {
    const DeviceConfig defaults;
    const DeviceMemory& memory = device.config.memory;
    Json object;
    object["id"] = idDisplayText(memory.idRom);
    object["eprom"] = hexText(memory.eprom, " ", kBlockSize);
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
        if (!faults.corruptCommandCrcAt.empty()) {
            written["corruptCommandCrcAt"] = faults.corruptCommandCrcAt;
        }
        if (!faults.corruptDataCrcAt.empty()) {
            written["corruptDataCrcAt"] = faults.corruptDataCrcAt;
        }
        if (faults.neverDone) {
            written["neverDone"] = true;
        }
        if (faults.ignorePulses) {
            written["ignorePulses"] = true;
        }
        object["faults"] = written;
    }
    if (withPulses) {
        object["longestPulse"] = device.longestPulse;
        object["overstressedPulses"] = device.overstressedPulses;
    }
    return object;
}

} // namespace

std::string formatBenchFile(const BenchFileContents& contents) {
    Json root;
    Json devices = Json::array();
    for (const auto& device : contents.devices) {
        devices.push_back(deviceObject(device, false));
    }
    root["devices"] = std::move(devices);
    if (contents.line) {
        const BenchFileLine& source = *contents.line;
        Json line;
        line["chips"] = source.line.chips;
        if (source.deviceGiven) {
            BenchFileDevice device;
            device.config = source.line.device;
            device.faultsJson = source.deviceFaultsJson;
            line["device"] = deviceObject(device, false);
        }
        line["place"] = source.line.placeSeconds;
        line["takeAway"] = source.line.takeAwaySeconds;
        line["placed"] = source.placed;
        if (source.onBus) {
            line["onBus"] = deviceObject(*source.onBus, true);
        }
        root["line"] = std::move(line);
    }
    if (contents.line || !contents.done.empty()) {
        Json done = Json::array();
        for (const auto& chip : contents.done) {
            done.push_back(deviceObject(chip, true));
        }
        root["done"] = std::move(done);
    }
    return root.dump(2) + "\n";
}

std::string formatBenchFile(const std::vector<BenchFileDevice>& devices) {
    BenchFileContents contents;
    contents.devices = devices;
    return formatBenchFile(contents);
}

BenchFileDevice parseBenchFileDevice(const std::string& text, const std::string& name,
                                     std::vector<std::string>* warnings) {
    return Reader(text, name).readOneDevice(warnings);
}

} // namespace palisade::sim
