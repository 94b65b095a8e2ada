#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace palisade::sim {

using Sha1Digest = std::array<std::uint8_t, 20>;

// SHA-1 (FIPS 180-1) of `bytes`, first digest byte first. Throws std::runtime_error when the crypto
// library refuses, which only happens when it is broken or misconfigured.
Sha1Digest sha1(std::span<const std::uint8_t> bytes);

} // namespace palisade::sim
