#pragma once

#include "device/hex_digits.h"

#include <cstddef>
#include <string_view>

namespace palisade {

// Helpers of the line-based image formats.

inline bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

inline std::string_view trimmedView(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The byte two hex digits stand for, or -1.
inline int hexPairValue(std::string_view text) {
    if (text.size() != 2) {
        return -1;
    }
    const int high = hexDigitValue(text[0]);
    const int low = hexDigitValue(text[1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// Walks the lines of a text (LF or CR LF), numbered from 1, each without its line end and trimmed.
class TextLines {
public:
    explicit TextLines(std::string_view text) : m_text(text) {}

    // False past the last line.
    bool next() {
        if (m_position > m_text.size() || (m_position == m_text.size() && m_number > 0)) {
            return false;
        }
        const std::size_t end = m_text.find('\n', m_position);
        const std::size_t stop = end == std::string_view::npos ? m_text.size() : end;
        m_line = trimmedView(m_text.substr(m_position, stop - m_position));
        m_position = end == std::string_view::npos ? m_text.size() + 1 : end + 1;
        ++m_number;
        return true;
    }
    std::string_view line() const { return m_line; }
    int number() const { return m_number; }

private:
    std::string_view m_text;
    std::size_t m_position = 0;
    std::string_view m_line;
    int m_number = 0;
};

// A line the listing and the classification skip: blank, or a comment starting with "#" or ";".
inline bool isCommentOrBlank(std::string_view trimmedLine) {
    return trimmedLine.empty() || trimmedLine.front() == '#' || trimmedLine.front() == ';';
}

} // namespace palisade
