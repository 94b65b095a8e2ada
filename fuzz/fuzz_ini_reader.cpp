// libFuzzer target for the INI-layout reader and writer behind the EPROM data files.
#include "files/eprom_data_file.h"
#include "files/ini_document.h"
#include "files/text_encoding.h"
#include "fuzz_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using palisade::IniDocument;

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1A';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Section names and keys as a loose look at the input finds them, to probe the reader with.
std::vector<std::pair<std::string, std::string>> probes(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> found;
    std::string section;
    std::size_t start = 0;
    while (start <= text.size() && found.size() < 64) {
        auto end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const auto line = trimmed(text.substr(start, end - start));
        if (!line.empty() && line.front() == '[') {
            const auto close = line.rfind(']');
            section = std::string(trimmed(line.substr(1, close == line.npos ? line.npos : close - 1)));
        } else if (!line.empty() && line.front() != ';') {
            // A line without "=" is a key of its own.
            found.emplace_back(section, std::string(trimmed(line.substr(0, line.find('=')))));
        }
        start = end + 1;
    }
    return found;
}

// Which line ends a text uses: bit 0 CR LF, bit 1 a lone LF, bit 2 a lone CR.
int lineEndStyles(std::string_view text) {
    int styles = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            styles |= 1;
            ++i;
        } else if (text[i] == '\n') {
            styles |= 2;
        } else if (text[i] == '\r') {
            styles |= 4;
        }
    }
    return styles;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // A file's text decodes losslessly: encoding it again gives back every byte.
    const auto decoded = palisade::decodeText(bytes);
    if (decoded.ok()) {
        check(palisade::encodeText(decoded.text, decoded.encoding) == bytes);
        if (decoded.encoding != palisade::TextEncoding::Bytes) {
            check(palisade::decodeText(palisade::encodeText(decoded.text, decoded.encoding)).text ==
                  decoded.text);
        }
    }
    // The reader works on the decoded text, as readIniFile does.
    const std::string_view input = decoded.ok() ? std::string_view(decoded.text) : bytes;
    const auto doc = IniDocument::parse(input);

    // Parsing keeps every byte.
    check(doc.text() == input);

    // Whatever the file holds, a value is one line of at most 59 characters.
    const auto inspect = [](const std::string& value) {
        check(value.size() <= palisade::kIniValueLimit);
        check(value.find_first_of("\r\n") == std::string::npos);
    };
    const auto found = probes(input);
    std::vector<std::string> before;
    for (const auto& [section, key] : found) {
        inspect(doc.rawValue(section, key));
        before.push_back(doc.value(section, key));
        inspect(before.back());
        check(doc.values(section, {key, key}) == std::vector<std::string>(2, before.back()));
    }

    // Saving an image into the input: each cell reads back by the reading rules, and no entry of
    // another section changes.
    palisade::EpromTexts cells;
    for (std::size_t a = 0; a < cells.size(); ++a) {
        const auto slice = input.substr(std::min(input.size(), a * 3), 3);
        std::string cell;
        for (char c : slice) {
            if (c != '\r' && c != '\n' && c != '\0') {
                cell += c;
            }
        }
        cells[a] = cell;
    }
    auto saved = doc;
    IniDocument::Entries entries;
    for (std::size_t a = 0; a < cells.size(); ++a) {
        entries.emplace_back(palisade::epromKey(static_cast<int>(a)), cells[a]);
    }
    saved.setEntry(palisade::kDeviceSection, palisade::kDeviceNameKey, palisade::kDeviceName);
    saved.setEntries(palisade::kEpromDataSection, entries);

    // A text with one kind of line end keeps it; one without any gets CR LF.
    const int styles = lineEndStyles(input);
    if (styles == 0 || styles == 1 || styles == 2 || styles == 4) {
        check(lineEndStyles(saved.text()) == (styles == 0 ? 1 : styles));
    }

    const auto reread = IniDocument::parse(saved.text());
    check(reread.text() == saved.text());
    check(reread.value(palisade::kDeviceSection, palisade::kDeviceNameKey) == palisade::kDeviceName);
    std::vector<std::string> keys;
    for (const auto& entry : entries) {
        keys.push_back(entry.first);
    }
    const auto values = reread.values(palisade::kEpromDataSection, keys);
    for (std::size_t a = 0; a < cells.size(); ++a) {
        check(values[a] == palisade::iniCutComment(palisade::iniRawValue(cells[a])));
    }
    // The single-pass lookup agrees with looking up each key by itself.
    for (std::size_t a = 0; a < cells.size(); a += 17) {
        check(reread.value(palisade::kEpromDataSection, keys[a]) == values[a]);
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto& [section, key] = found[i];
        if (!sameIgnoringCase(section, palisade::kEpromDataSection) &&
            !sameIgnoringCase(section, palisade::kDeviceSection)) {
            check(reread.value(section, key) == before[i]);
        }
    }
    // Setting the same image again changes nothing more.
    auto again = reread;
    again.setEntry(palisade::kDeviceSection, palisade::kDeviceNameKey, palisade::kDeviceName);
    again.setEntries(palisade::kEpromDataSection, entries);
    check(again.text() == saved.text());
    return 0;
}
