#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace palisade {

// A device's 64-bit ID, its eight bytes in the order they travel on the bus: the family code, the
// 48-bit serial number least significant byte first, and the CRC-8 of those seven bytes. People
// see and type it the other way round, CRC first and family code last. A RomId holds any eight
// bytes: one read from a damaged device, or a blank chip's all-FF, says so through crcMatches()
// and isBlank().
class RomId {
public:
    static constexpr std::size_t kSize = 8;
    using Bytes = std::array<std::uint8_t, kSize>;
    // The largest 48-bit serial number.
    static constexpr std::uint64_t kLastSerial = 0xFFFF'FFFF'FFFF;

    constexpr RomId() = default;
    constexpr explicit RomId(const Bytes& busOrder) : m_bytes(busOrder) {}
    // The ID of a family code and a serial number (its low 48 bits), with the CRC they give.
    static RomId of(std::uint8_t familyCode, std::uint64_t serial);
    // The eight bytes in display order: CRC first, family code last.
    static RomId fromDisplayOrder(const Bytes& displayOrder);
    // Sixteen hexadecimal digits (either case) in display order, blanks and tabs between them
    // allowed; nullopt for anything else. An ID given this way addresses a device, so nothing
    // short of exactly sixteen digits is taken.
    static std::optional<RomId> parse(std::string_view text);

    const Bytes& bytes() const { return m_bytes; }
    Bytes displayOrder() const;
    std::uint8_t operator[](std::size_t busIndex) const { return m_bytes[busIndex]; }
    std::uint8_t familyCode() const { return m_bytes[0]; }
    std::uint64_t serial() const;
    std::uint8_t crc() const { return m_bytes[kSize - 1]; }
    // The CRC-8 of the first seven bytes: what the eighth must be.
    std::uint8_t expectedCrc() const;
    bool crcMatches() const { return crc() == expectedCrc(); }
    // All FF: the ID ROM of a blank chip, which has no true CRC.
    bool isBlank() const;
    // The eight bytes the other way round.
    RomId reversed() const;

    // "FB 00 00 00 00 00 01 09": display order, pairs separated by a blank.
    std::string text() const;
    // "FB 00 00 00 00 00 01 09 ": display order, every pair followed by a blank, as a search lists
    // an ID and Read ROM shows it.
    std::string listedText() const;
    // "FB00000000000109": display order without blanks, as an ID is typed on the command line.
    std::string digits() const;
    // "00 00 00 00 00 01": the serial number, most significant byte first, pairs separated by a blank.
    std::string serialText() const;

    friend bool operator==(const RomId&, const RomId&) = default;

private:
    Bytes m_bytes{};
};

// "00 00 00 00 00 02": a 48-bit serial number, most significant byte first, pairs separated by a
// blank.
std::string serialNumberText(std::uint64_t serial);

// An ID as a person typed it to address a device: the text with every blank dropped, and the ID
// that text reads as. Pairs that are not hexadecimal read as far as their digits go; missing pairs
// read as 0. Nothing is rejected: the person addresses whatever the text says. `typed` is one byte
// a character; a character that does not fit one byte arrives as '?', which is no digit.
struct RomIdEntry {
    std::string text;
    RomId id;
};
RomIdEntry parseRomIdEntry(std::string_view typed);

// What an ID given to address a device is worth before anything is sent with it. A wrong CRC
// would select nobody, and every transaction would then fail on its own CRC, so it is told at
// once; the eight bytes the other way round are what a search shows in bus order, the mistake most
// likely made.
enum class RomIdCheck {
    Valid,
    Blank,         // all FF: a chip whose ID ROM was never programmed (no true CRC)
    WrongCrc,      // the CRC does not match, in either order
    BusOrderGiven, // the CRC does not match, but the bytes reversed are a valid ID
};
RomIdCheck checkRomId(const RomId& id);

} // namespace palisade
