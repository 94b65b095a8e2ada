#pragma once

#include <string>
#include <string_view>

namespace palisade {

// How a text file's bytes stand for its characters. Files without a UTF-16 byte-order mark are
// taken byte for byte (ASCII, the system's 8-bit code page, or UTF-8 with or without its mark);
// a UTF-16 file, as a "Unicode" save of a text editor writes it, starts with its mark.
enum class TextEncoding { Bytes, Utf16LittleEndian, Utf16BigEndian };

struct [[nodiscard]] DecodedText {
    // The file's text: its bytes as they are, or a UTF-16 file's characters in UTF-8, mark removed.
    std::string text;
    TextEncoding encoding = TextEncoding::Bytes;
    std::string error; // empty on success
    bool ok() const { return error.empty(); }
};

// Finds the encoding by the byte-order mark. Every UTF-16 code unit survives the trip to UTF-8
// and back, a lone surrogate included, so a file saved again keeps the characters nobody changed.
// A UTF-16 file with an odd number of bytes is refused: its last character is cut off.
DecodedText decodeText(std::string_view bytes);

// The bytes of `text` in `encoding`, UTF-16 with its byte-order mark. Bytes of `text` that are no
// UTF-8 stand for the character of the same number (ISO 8859-1), as texts that came from an
// 8-bit file do.
std::string encodeText(std::string_view text, TextEncoding encoding);

} // namespace palisade
