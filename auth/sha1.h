#pragma once

#include "device/hex_digits.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace palisade {

using Sha1Digest = std::array<std::uint8_t, 20>;

// SHA-1 of FIPS 180-1, computed by libcrypto. Throws std::runtime_error when libcrypto refuses
// (a provider configuration without SHA-1, say): a silently wrong digest would become a wrong
// authentication verdict or a wrongly reported key.
Sha1Digest sha1(std::span<const std::uint8_t> bytes);

// The 40 hexadecimal characters of the SHA-1 of `bytes`, first digest byte first, upper case.
std::string SHA1_BytesHexHash(std::span<const std::uint8_t> bytes);

// The chip's own SHA-1/HMAC, which is not the padded inner/outer-key HMAC of RFC 2104:
// H1 = SHA-1(K || M), H2 = SHA-1(K || H1); the result is H2.
Sha1Digest sha1Hmac(std::span<const std::uint8_t, 16> key, std::span<const std::uint8_t, 20> message);

} // namespace palisade
