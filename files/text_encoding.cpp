#include "files/text_encoding.h"

#include <cstdint>

namespace palisade {
namespace {

constexpr std::string_view kLittleEndianMark = "\xFF\xFE";
constexpr std::string_view kBigEndianMark = "\xFE\xFF";

void appendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendUnit(std::string& out, std::uint32_t unit, bool bigEndian) {
    const auto high = static_cast<char>(unit >> 8);
    const auto low = static_cast<char>(unit & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
}

bool isHighSurrogate(std::uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}

bool isLowSurrogate(std::uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The character of the UTF-8 sequence at `i`, and its length; lone surrogates are accepted, since
// decodeText writes them that way. Nullopt-like result (length 0) for bytes that are no sequence.
struct Sequence {
    std::uint32_t character = 0;
    std::size_t length = 0;
};

Sequence utf8At(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    std::size_t length = 0;
    std::uint32_t c = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
        return {lead, 1};
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
        return {};
    }
    if (i + length > text.size()) {
        return {};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return {};
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF) {
        return {};
    }
    return {c, length};
}

} // namespace

DecodedText decodeText(std::string_view bytes) {
    DecodedText result;
    const bool little = bytes.starts_with(kLittleEndianMark);
    const bool big = bytes.starts_with(kBigEndianMark);
    if (!little && !big) {
        result.text = std::string(bytes);
        return result;
    }
    result.encoding = little ? TextEncoding::Utf16LittleEndian : TextEncoding::Utf16BigEndian;
    bytes.remove_prefix(2);
    if (bytes.size() % 2 != 0) {
        result.error = "the UTF-16 text ends in half a character (an odd number of bytes)";
        return result;
    }
    const auto unitAt = [&](std::size_t k) -> std::uint32_t {
        const auto first = static_cast<std::uint8_t>(bytes[2 * k]);
        const auto second = static_cast<std::uint8_t>(bytes[2 * k + 1]);
        return little ? (second << 8 | first) : (first << 8 | second);
    };
    const std::size_t units = bytes.size() / 2;
    result.text.reserve(units);
    for (std::size_t k = 0; k < units; ++k) {
        const auto unit = unitAt(k);
        if (isHighSurrogate(unit) && k + 1 < units && isLowSurrogate(unitAt(k + 1))) {
            appendUtf8(result.text, 0x10000 + ((unit - 0xD800) << 10) + (unitAt(k + 1) - 0xDC00));
            ++k;
        } else {
            appendUtf8(result.text, unit);
        }
    }
    return result;
}

std::string encodeText(std::string_view text, TextEncoding encoding) {
    if (encoding == TextEncoding::Bytes) {
        return std::string(text);
    }
    const bool big = encoding == TextEncoding::Utf16BigEndian;
    std::string out(big ? kBigEndianMark : kLittleEndianMark);
    out.reserve(2 + 2 * text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto sequence = utf8At(text, i);
        if (sequence.length == 0) {
            sequence = {static_cast<std::uint8_t>(text[i]), 1};
        }
        i += sequence.length;
        if (sequence.character >= 0x10000) {
            const auto offset = sequence.character - 0x10000;
            appendUnit(out, 0xD800 + (offset >> 10), big);
            appendUnit(out, 0xDC00 + (offset & 0x3FF), big);
        } else {
            appendUnit(out, sequence.character, big);
        }
    }
    return out;
}

} // namespace palisade
