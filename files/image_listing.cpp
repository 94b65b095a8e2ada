#include "files/image_listing.h"

#include "device/crc8.h"
#include "device/hex_digits.h"
#include "files/text_lines.h"

#include <array>

namespace palisade {
namespace {

constexpr int kRowSize = 16;
constexpr int kRowCount = kEpromSize / kRowSize;

std::string rowText(int row) {
    return HexByteText(row * kRowSize) + ":";
}

std::string lineText(int number) {
    return "line " + std::to_string(number);
}

} // namespace

ImageParse parseListing(std::string_view text) {
    ImageParse parse;
    std::array<int, kRowCount> rowLines{}; // the line that gave each row, 0 for none yet
    TextLines lines(text);
    while (lines.next()) {
        const std::string_view line = lines.line();
        if (isCommentOrBlank(line)) {
            continue;
        }
        const auto colon = line.find(':');
        const int address = colon == 2 ? hexPairValue(line.substr(0, 2)) : -1;
        if (address < 0 || address % kRowSize != 0 || address >= kEpromSize) {
            parse.error = lineText(lines.number()) + " does not start with a row address 00: to B0:";
            return parse;
        }
        const int row = address / kRowSize;
        int& given = rowLines[static_cast<std::size_t>(row)];
        if (given != 0) {
            parse.error = "row " + rowText(row) + " is given twice, on lines " + std::to_string(given) +
                          " and " + std::to_string(lines.number());
            return parse;
        }
        given = lines.number();
        std::string_view rest = line.substr(colon + 1);
        int count = 0;
        for (;;) {
            rest = trimmedView(rest);
            if (rest.empty()) {
                break;
            }
            std::size_t end = 0;
            while (end < rest.size() && !isBlank(rest[end])) {
                ++end;
            }
            const int byte = hexPairValue(rest.substr(0, end));
            if (byte < 0 || count == kRowSize) {
                count = -1;
                break;
            }
            const auto at = static_cast<std::size_t>(address + count);
            parse.image.bytes[at] = static_cast<std::uint8_t>(byte);
            parse.image.given.set(at);
            ++count;
            rest.remove_prefix(end);
        }
        if (count != kRowSize) {
            parse.error = lineText(lines.number()) + " must hold 16 bytes of two hex digits";
            return parse;
        }
    }
    for (int row = 0; row < kRowCount; ++row) {
        if (rowLines[static_cast<std::size_t>(row)] == 0) {
            parse.error = "the listing has no row " + rowText(row);
            return parse;
        }
    }
    return parse;
}

std::string listingText(const EpromImage& bytes) {
    std::string text;
    for (int row = 0; row < kRowCount; ++row) {
        text += rowText(row);
        for (int i = 0; i < kRowSize; ++i) {
            text += " " + HexByteText(bytes[static_cast<std::size_t>(row * kRowSize + i)]);
        }
        text += "\n";
    }
    return text;
}

} // namespace palisade
