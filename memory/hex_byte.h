#pragma once

#include <cstdint>
#include <string_view>

namespace palisade {

// What ValidateHexByte returns for a text that is not a hex byte; callers compare with it.
inline constexpr std::int16_t kInvalidHexByte = 999;

// The check of a typed hex byte, shared by the EPROM and status editors and the raw byte tool:
// one to three hex digits (either case, leading zeros allowed) worth at most 0xFF give their value;
// anything else (empty, signs, blanks, prefixes, too long, too large) gives kInvalidHexByte.
std::int16_t ValidateHexByte(std::string_view text);

} // namespace palisade
