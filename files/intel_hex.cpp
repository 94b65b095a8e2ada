#include "files/intel_hex.h"

#include "device/crc8.h"
#include "device/hex_digits.h"
#include "files/text_lines.h"

#include <array>
#include <cstdio>
#include <vector>

namespace palisade {
namespace {

enum RecordType {
    kData = 0x00,
    kEndOfFile = 0x01,
    kExtendedSegment = 0x02,
    kStartSegment = 0x03,
    kExtendedLinear = 0x04,
    kStartLinear = 0x05,
};

struct Record {
    int address = 0;
    int type = 0;
    std::vector<std::uint8_t> data;
};

// An address of the whole Intel HEX range, at least two hex digits: "0xC0", "0x10000".
std::string wideAddressText(long address) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%02lX", static_cast<unsigned long>(address));
    return text;
}

std::string lineText(int number) {
    return "line " + std::to_string(number);
}

// The record of one line, or an error that says what is wrong with it.
std::string decodeRecord(std::string_view line, Record& record) {
    if (line.empty() || line.front() != ':') {
        return "is not an Intel HEX record (it does not start with \":\")";
    }
    const std::string_view digits = line.substr(1);
    if (digits.size() % 2 != 0) {
        return "has an odd number of hex digits";
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int byte = hexPairValue(digits.substr(i, 2));
        if (byte < 0) {
            return "holds \"" + std::string(digits.substr(i, 2)) + "\", which is not a hex byte";
        }
        bytes.push_back(static_cast<std::uint8_t>(byte));
    }
    if (bytes.size() < 5) {
        return "is too short for a record";
    }
    const std::size_t count = bytes[0];
    if (bytes.size() != count + 5) {
        const std::size_t data = bytes.size() - 5;
        return "has a byte count of " + std::to_string(count) + " but " + std::to_string(data) +
               (data == 1 ? " byte" : " bytes") + " of data";
    }
    unsigned sum = 0;
    for (const auto b : bytes) {
        sum += b;
    }
    if ((sum & 0xFF) != 0) {
        unsigned expected = 0;
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
            expected += bytes[i];
        }
        return "has the checksum " + HexByteText(bytes.back()) + ", but its bytes need " +
               HexByteText(static_cast<int>((0x100 - (expected & 0xFF)) & 0xFF));
    }
    record.address = bytes[1] * 256 + bytes[2];
    record.type = bytes[3];
    record.data.assign(bytes.begin() + 4, bytes.end() - 1);
    return {};
}

std::string wrongLength(const Record& record, std::size_t length) {
    return "is a record of type " + HexByteText(record.type) + ", which holds " + std::to_string(length) +
           " data bytes, not " + std::to_string(record.data.size());
}

} // namespace

ImageParse parseIntelHex(std::string_view text) {
    ImageParse parse;
    std::array<int, kEpromSize> byteLines{}; // the line that gave each address, 0 for none yet
    long base = 0;                           // set by the extended address records
    int endOfFileLine = 0;                   // the line of the end-of-file record, once read
    TextLines lines(text);
    auto fail = [&](int number, const std::string& what) {
        parse.error = lineText(number) + " " + what;
        return parse;
    };
    while (lines.next()) {
        const std::string_view line = lines.line();
        if (line.empty()) {
            continue;
        }
        if (endOfFileLine != 0) {
            return fail(lines.number(),
                        "follows the end-of-file record of line " + std::to_string(endOfFileLine));
        }
        Record record;
        if (const std::string error = decodeRecord(line, record); !error.empty()) {
            return fail(lines.number(), error);
        }
        switch (record.type) {
        case kData:
            for (std::size_t i = 0; i < record.data.size(); ++i) {
                const long address = base + record.address + static_cast<long>(i);
                if (address >= kEpromSize) {
                    return fail(lines.number(), "gives a byte for address " + wideAddressText(address) +
                                                    ", past the EPROM's 0x00 to 0xBF");
                }
                const auto at = static_cast<std::size_t>(address);
                if (byteLines[at] != 0) {
                    return fail(lines.number(),
                                "gives address " + imageAddressText(static_cast<int>(address)) +
                                    " again; line " + std::to_string(byteLines[at]) + " gave it first");
                }
                byteLines[at] = lines.number();
                parse.image.bytes[at] = record.data[i];
                parse.image.given.set(at);
            }
            break;
        case kEndOfFile:
            if (!record.data.empty()) {
                return fail(lines.number(), wrongLength(record, 0));
            }
            endOfFileLine = lines.number();
            break;
        case kExtendedSegment:
        case kExtendedLinear: {
            if (record.data.size() != 2) {
                return fail(lines.number(), wrongLength(record, 2));
            }
            const long value = record.data[0] * 256L + record.data[1];
            base = record.type == kExtendedSegment ? value * 16 : value * 65536;
            if (base >= kEpromSize) {
                return fail(lines.number(), "sets the base address " + wideAddressText(base) +
                                                ", past the EPROM's 0x00 to 0xBF");
            }
            break;
        }
        case kStartSegment:
        case kStartLinear:
            if (record.data.size() != 4) {
                return fail(lines.number(), wrongLength(record, 4));
            }
            break;
        default:
            return fail(lines.number(), "has the record type " + HexByteText(record.type) +
                                            ", which an EPROM image cannot use (00 to 05 are known)");
        }
    }
    if (endOfFileLine == 0) {
        parse.error = "the Intel HEX records end without an end-of-file record (:00000001FF); the file may "
                      "be cut short";
    }
    return parse;
}

std::string intelHexText(const FileImage& image) {
    constexpr int kRecordSize = 16;
    std::string text;
    for (int row = 0; row < kEpromSize; row += kRecordSize) {
        int at = row;
        while (at < row + kRecordSize) {
            if (!image.given.test(static_cast<std::size_t>(at))) {
                ++at;
                continue;
            }
            int end = at;
            while (end < row + kRecordSize && image.given.test(static_cast<std::size_t>(end))) {
                ++end;
            }
            const int count = end - at;
            unsigned sum = static_cast<unsigned>(count) + static_cast<unsigned>(at);
            std::string record = ":" + HexByteText(count) + "00" + HexByteText(at) + "00";
            for (int a = at; a < end; ++a) {
                const auto byte = image.bytes[static_cast<std::size_t>(a)];
                record += HexByteText(byte);
                sum += byte;
            }
            record += HexByteText(static_cast<int>((0x100 - (sum & 0xFF)) & 0xFF));
            text += record + "\n";
            at = end;
        }
    }
    return text + ":00000001FF\n";
}

} // namespace palisade
