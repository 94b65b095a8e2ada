#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace palisade {

// A value read from an INI-layout file keeps at most this many characters (a 60-character buffer
// with its terminator).
inline constexpr std::size_t kIniValueLimit = 59;

// The text of an INI-layout file, kept line by line with each line's own terminator, so that
// setting entries touches only the lines of those entries and every other byte stays as it was.
//
// Reading, as the platform's own profile functions read such files (they are often written by
// hand or by other tools): section and key names match without regard to ASCII letter case, keys
// as a whole; blanks (space, tab, vertical tab, form feed and the end-of-file mark 0x1A) around
// keys, values and section headers are ignored; a section header's name ends at the last "]" on
// its line; a value in a pair of matching quotation marks loses them; at most kIniValueLimit
// characters of a value are taken, and text from the first ";" on is a comment. Only the first
// section of a name and, in it, the first entry of a key count; a line without "=" is an entry
// with an empty value, its whole text the key. Lines before the first section and lines whose
// first non-blank character is ";" belong to no entry. Lines may end in CR LF, LF or CR.
//
// Writing: an entry that is present and already holds the value (as the text after its "=" with
// blanks removed) keeps its line untouched; otherwise its line becomes key "=" value, the key as
// the line spelled it, keeping the line's terminator. A missing entry is added after the last
// non-blank line of its section; a missing section is added at the end of the text. Added lines
// end as the text's first line does (CR LF when it has no line end yet).
class IniDocument {
public:
    using Entries = std::vector<std::pair<std::string, std::string>>;

    IniDocument() = default;
    static IniDocument parse(std::string_view text);

    // The entry's value after trimming, unquoting and the length limit, but before the comment is
    // cut off; empty when the section or the key is missing.
    std::string rawValue(std::string_view section, std::string_view key) const;
    // The value by all the reading rules; empty when the entry is missing.
    std::string value(std::string_view section, std::string_view key) const;
    // value() of each key of one section, found in a single pass over the section.
    std::vector<std::string> values(std::string_view section, const std::vector<std::string>& keys) const;
    bool hasSection(std::string_view section) const;

    // Sets the entries of one section in the given order. Throws std::invalid_argument when a
    // name or value could not be read back as written (a line break or NUL anywhere, or a name
    // that would not parse as that name), which would corrupt the file.
    void setEntries(std::string_view section, const Entries& entries);
    void setEntry(std::string_view section, std::string_view key, std::string_view value);

    std::string text() const;
    std::size_t lineCount() const { return m_lines.size(); }

private:
    struct Line {
        std::string text;
        std::string eol; // "\r\n", "\n", "\r", or empty for a last line without one
    };
    std::optional<std::size_t> findSection(std::string_view section) const;
    std::size_t sectionEnd(std::size_t header) const;
    std::string lineEnd() const;
    void setPresentEntry(std::size_t index, std::string_view value);
    std::string_view content(std::size_t index) const;

    std::vector<Line> m_lines;
};

// The reading rules applied to the text after an entry's first "=".
std::string iniRawValue(std::string_view afterEquals);
// Cuts a trailing ";" comment off a value as rawValue returns it.
std::string iniCutComment(std::string_view raw);

} // namespace palisade
