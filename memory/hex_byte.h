#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace palisade {

// The check of a typed hex byte, shared by the EPROM and status editors and the raw byte tool:
// one to three hex digits (either case, leading zeros allowed) worth at most 0xFF give their value;
// anything else (empty, signs, blanks, prefixes, too long, too large) gives nothing.
std::optional<std::uint8_t> ValidateHexByte(std::string_view text);

} // namespace palisade
