#include "device/crc8.h"

#include <array>

namespace palisade {

namespace {

// The bit-by-bit rule, run once per byte value at start-up: a table keeps the search of a full
// bench and the checks of every transfer cheap.
constexpr int crc8Slow(int data, int crc) {
    for (int i = 0; i < 8; ++i) {
        const int feedback = (data ^ crc) & 1;
        if (feedback != 0) {
            crc ^= 0x18;
        }
        crc = ((crc >> 1) | (feedback << 7)) & 0xFF;
        data >>= 1;
    }
    return crc;
}

constexpr std::array<std::uint8_t, 256> makeTable() {
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc8Slow(i, 0));
    }
    return table;
}

constexpr auto kTable = makeTable();

} // namespace

int Crc8(int data, int crc) {
    return kTable[static_cast<std::size_t>((data ^ crc) & 0xFF)];
}

std::uint8_t crc8Of(std::span<const std::uint8_t> bytes, std::uint8_t crc) {
    for (auto b : bytes) {
        crc = kTable[static_cast<std::uint8_t>(b ^ crc)];
    }
    return crc;
}

} // namespace palisade
