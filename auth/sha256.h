#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace palisade {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 of FIPS 180-4 and HMAC-SHA-256 of RFC 2104, computed by libcrypto. Both throw
// std::runtime_error when libcrypto refuses: a wrong digest would name the wrong image in the
// production record, or derive a key nobody can compute again.
Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

} // namespace palisade
