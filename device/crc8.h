#pragma once

#include <cstdint>
#include <span>

namespace palisade {

// The bus CRC-8 (x^8 + x^5 + x^4 + 1, least significant bit first, from 0, no final inversion).
// Folds one byte into `crc` and returns the new register.
int Crc8(int data, int crc);

// Folds a run of bytes in bus order, starting from `crc`.
std::uint8_t crc8Of(std::span<const std::uint8_t> bytes, std::uint8_t crc = 0);

} // namespace palisade
