#include "device/rom_id.h"

#include "device/crc8.h"
#include "device/hex_digits.h"

#include <algorithm>
#include <span>

namespace palisade {

namespace {

// The eight bytes in display order, each as two digits, with `separator` after every pair but the
// last and `end` after the last.
std::string pairsText(const RomId::Bytes& displayOrder, std::string_view separator, std::string_view end) {
    std::string text;
    for (std::size_t i = 0; i < displayOrder.size(); ++i) {
        text += HexByteText(displayOrder[i]);
        text += i + 1 < displayOrder.size() ? separator : end;
    }
    return text;
}

} // namespace

RomId RomId::of(std::uint8_t familyCode, std::uint64_t serial) {
    Bytes bytes{};
    bytes[0] = familyCode;
    for (std::size_t i = 0; i < 6; ++i) {
        bytes[1 + i] = static_cast<std::uint8_t>((serial >> (8 * i)) & 0xFF);
    }
    bytes[7] = crc8Of(std::span(bytes).first(7));
    return RomId(bytes);
}

RomId RomId::fromDisplayOrder(const Bytes& displayOrder) {
    Bytes bytes = displayOrder;
    std::reverse(bytes.begin(), bytes.end());
    return RomId(bytes);
}

std::optional<RomId> RomId::parse(std::string_view text) {
    Bytes displayOrder{};
    std::size_t digits = 0;
    for (const char c : text) {
        if (c == ' ' || c == '\t') {
            continue;
        }
        const int value = hexDigitValue(c);
        if (value < 0 || digits == 2 * kSize) {
            return std::nullopt;
        }
        auto& byte = displayOrder[digits / 2];
        byte = static_cast<std::uint8_t>(byte << 4 | value);
        ++digits;
    }
    if (digits != 2 * kSize) {
        return std::nullopt;
    }
    return fromDisplayOrder(displayOrder);
}

RomId::Bytes RomId::displayOrder() const {
    return reversed().bytes();
}

std::uint64_t RomId::serial() const {
    std::uint64_t serial = 0;
    for (std::size_t i = 6; i >= 1; --i) {
        serial = serial << 8 | m_bytes[i];
    }
    return serial;
}

std::uint8_t RomId::expectedCrc() const {
    return crc8Of(std::span(m_bytes).first(kSize - 1));
}

bool RomId::isBlank() const {
    return std::all_of(m_bytes.begin(), m_bytes.end(), [](std::uint8_t byte) { return byte == 0xFF; });
}

RomId RomId::reversed() const {
    return fromDisplayOrder(m_bytes);
}

std::string RomId::text() const {
    return pairsText(displayOrder(), " ", "");
}

std::string RomId::listedText() const {
    return pairsText(displayOrder(), " ", " ");
}

std::string RomId::digits() const {
    return pairsText(displayOrder(), "", "");
}

std::string RomId::serialText() const {
    return serialNumberText(serial());
}

std::string serialNumberText(std::uint64_t serial) {
    std::string text;
    for (int shift = 40; shift >= 0; shift -= 8) {
        text += HexByteText(static_cast<int>((serial >> shift) & 0xFF)) + (shift > 0 ? " " : "");
    }
    return text;
}

RomIdEntry parseRomIdEntry(std::string_view typed) {
    RomIdEntry entry;
    for (const char c : typed) {
        if (c != ' ') {
            entry.text += c;
        }
    }
    const std::string_view text = entry.text;
    RomId::Bytes displayOrder{};
    for (std::size_t i = 0; i < displayOrder.size(); ++i) {
        const std::size_t start = 2 * i;
        const std::string_view pair = start < text.size() ? text.substr(start, 2) : std::string_view();
        displayOrder[i] = static_cast<std::uint8_t>(leadingHexValue(pair, 2));
    }
    entry.id = RomId::fromDisplayOrder(displayOrder);
    return entry;
}

RomIdCheck checkRomId(const RomId& id) {
    if (id.isBlank()) {
        return RomIdCheck::Blank;
    }
    if (id.crcMatches()) {
        return RomIdCheck::Valid;
    }
    return id.reversed().crcMatches() ? RomIdCheck::BusOrderGiven : RomIdCheck::WrongCrc;
}

} // namespace palisade
