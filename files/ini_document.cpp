#include "files/ini_document.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace palisade {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// What the platform's profile functions trim: the C locale's white space (of which only these
// can stand inside a line) and the end-of-file mark 0x1A that old editors put at a file's end.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1A';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), asciiLower);
    return out;
}

// The name of a section header line, or nullopt when the line is no header.
std::optional<std::string_view> headerName(std::string_view content) {
    content = trim(content);
    if (content.empty() || content.front() != '[') {
        return std::nullopt;
    }
    // The last "]" closes the name, so a header whose comment holds a "]" names everything up to it.
    const auto close = content.rfind(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return trim(content.substr(1, close - 1));
}

struct EntryParts {
    std::string_view key;
    // Empty for a line without "=": the whole line is then the key of an entry without a value.
    std::optional<std::string_view> afterEquals;
};

std::optional<EntryParts> entryParts(std::string_view content) {
    const auto lead = trim(content);
    if (lead.empty() || lead.front() == ';' || lead.front() == '[') {
        return std::nullopt;
    }
    const auto eq = content.find('=');
    if (eq == std::string_view::npos) {
        return EntryParts{lead, std::nullopt};
    }
    return EntryParts{trim(content.substr(0, eq)), content.substr(eq + 1)};
}

std::string entryValue(const EntryParts& parts) {
    return parts.afterEquals ? iniRawValue(*parts.afterEquals) : std::string();
}

bool hasLineBreakOrNul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos;
}

void requireWritable(std::string_view section, std::string_view key, std::string_view value) {
    if (hasLineBreakOrNul(section) || section.find(']') != section.npos || trim(section) != section) {
        throw std::invalid_argument("section name cannot be written: " + std::string(section));
    }
    if (key.empty() || hasLineBreakOrNul(key) || key.find('=') != key.npos || trim(key) != key ||
        key.front() == ';' || key.front() == '[') {
        throw std::invalid_argument("key cannot be written: " + std::string(key));
    }
    if (hasLineBreakOrNul(value)) {
        throw std::invalid_argument("value of key " + std::string(key) + " holds a line break or NUL");
    }
}

std::string entryLine(std::string_view key, std::string_view value) {
    std::string line(key);
    line += '=';
    line += value;
    return line;
}

} // namespace

std::string iniRawValue(std::string_view afterEquals) {
    auto v = trim(afterEquals);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
    }
    return std::string(v.substr(0, kIniValueLimit));
}

std::string iniCutComment(std::string_view raw) {
    const auto semicolon = raw.find(';');
    if (semicolon == std::string_view::npos) {
        return std::string(raw);
    }
    return std::string(trim(raw.substr(0, semicolon)));
}

IniDocument IniDocument::parse(std::string_view text) {
    IniDocument doc;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            continue;
        }
        const std::size_t eolLength = (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        doc.m_lines.push_back(
            {std::string(text.substr(start, i - start)), std::string(text.substr(i, eolLength))});
        i += eolLength - 1;
        start = i + 1;
    }
    if (start < text.size()) {
        doc.m_lines.push_back({std::string(text.substr(start)), {}});
    }
    return doc;
}

std::string_view IniDocument::content(std::size_t index) const {
    std::string_view s = m_lines[index].text;
    // A byte-order mark is kept in the text but is not part of the first line's meaning.
    if (index == 0 && s.starts_with(kUtf8Bom)) {
        s.remove_prefix(kUtf8Bom.size());
    }
    return s;
}

std::optional<std::size_t> IniDocument::findSection(std::string_view section) const {
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const auto name = headerName(content(i));
        if (name && equalsIgnoringCase(*name, section)) {
            return i;
        }
    }
    return std::nullopt;
}

std::size_t IniDocument::sectionEnd(std::size_t header) const {
    std::size_t i = header + 1;
    while (i < m_lines.size() && !headerName(content(i))) {
        ++i;
    }
    return i;
}

bool IniDocument::hasSection(std::string_view section) const {
    return findSection(section).has_value();
}

std::string IniDocument::rawValue(std::string_view section, std::string_view key) const {
    const auto header = findSection(section);
    if (!header) {
        return {};
    }
    const auto end = sectionEnd(*header);
    for (std::size_t i = *header + 1; i < end; ++i) {
        const auto parts = entryParts(content(i));
        if (parts && equalsIgnoringCase(parts->key, key)) {
            return entryValue(*parts);
        }
    }
    return {};
}

std::string IniDocument::value(std::string_view section, std::string_view key) const {
    return iniCutComment(rawValue(section, key));
}

std::vector<std::string> IniDocument::values(std::string_view section,
                                             const std::vector<std::string>& keys) const {
    std::vector<std::string> result(keys.size());
    const auto header = findSection(section);
    if (!header) {
        return result;
    }
    std::unordered_map<std::string, std::vector<std::size_t>> wanted;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        wanted[lowered(keys[k])].push_back(k);
    }
    const auto end = sectionEnd(*header);
    for (std::size_t i = *header + 1; i < end && !wanted.empty(); ++i) {
        const auto parts = entryParts(content(i));
        if (!parts) {
            continue;
        }
        // Only the first entry of a key counts, so a key is done once found.
        if (const auto it = wanted.find(lowered(parts->key)); it != wanted.end()) {
            const auto value = iniCutComment(entryValue(*parts));
            for (const auto k : it->second) {
                result[k] = value;
            }
            wanted.erase(it);
        }
    }
    return result;
}

void IniDocument::setEntry(std::string_view section, std::string_view key, std::string_view value) {
    setEntries(section, {{std::string(key), std::string(value)}});
}

std::string IniDocument::lineEnd() const {
    for (const auto& line : m_lines) {
        if (!line.eol.empty()) {
            return line.eol;
        }
    }
    return std::string(kCrLf);
}

void IniDocument::setPresentEntry(std::size_t index, std::string_view value) {
    const auto parts = entryParts(content(index));
    // An entry that already holds the value keeps its line as it stands, blanks and all.
    if (parts->afterEquals && trim(*parts->afterEquals) == value) {
        return;
    }
    // The key keeps its spelling: the file's author chose it, and it matches all the same.
    m_lines[index].text = entryLine(parts->key, value);
}

void IniDocument::setEntries(std::string_view section, const Entries& entries) {
    for (const auto& [key, value] : entries) {
        requireWritable(section, key, value);
    }
    const auto eol = lineEnd();
    const auto header = findSection(section);
    if (!header) {
        // A line added after a last line that has no terminator would otherwise run into it.
        if (!m_lines.empty() && m_lines.back().eol.empty()) {
            m_lines.back().eol = eol;
        }
        m_lines.push_back({"[" + std::string(section) + "]", eol});
        std::unordered_map<std::string, std::size_t> added;
        for (const auto& [key, value] : entries) {
            auto [it, inserted] = added.try_emplace(lowered(key), m_lines.size());
            if (inserted) {
                m_lines.push_back({entryLine(key, value), eol});
            } else {
                m_lines[it->second].text = entryLine(key, value);
            }
        }
        return;
    }

    // One pass over the section finds every present entry, so a whole image costs one scan.
    const auto end = sectionEnd(*header);
    std::unordered_map<std::string, std::size_t> present;
    std::size_t lastFilled = *header;
    for (std::size_t i = *header + 1; i < end; ++i) {
        if (const auto parts = entryParts(content(i))) {
            present.try_emplace(lowered(parts->key), i);
        }
        if (!trim(content(i)).empty()) {
            lastFilled = i;
        }
    }

    std::vector<Line> missing;
    std::unordered_map<std::string, std::size_t> missingIndex;
    for (const auto& [key, value] : entries) {
        const auto lower = lowered(key);
        if (const auto it = present.find(lower); it != present.end()) {
            setPresentEntry(it->second, value);
        } else if (const auto added = missingIndex.find(lower); added != missingIndex.end()) {
            missing[added->second].text = entryLine(key, value);
        } else {
            missingIndex.emplace(lower, missing.size());
            missing.push_back({entryLine(key, value), eol});
        }
    }
    if (missing.empty()) {
        return;
    }
    if (m_lines[lastFilled].eol.empty()) {
        m_lines[lastFilled].eol = eol;
    }
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(lastFilled + 1),
                   std::make_move_iterator(missing.begin()), std::make_move_iterator(missing.end()));
}

std::string IniDocument::text() const {
    std::size_t size = 0;
    for (const auto& line : m_lines) {
        size += line.text.size() + line.eol.size();
    }
    std::string out;
    out.reserve(size);
    for (const auto& line : m_lines) {
        out += line.text;
        out += line.eol;
    }
    return out;
}

} // namespace palisade
