/*
 * Maps baud rates to the chip's value codes and turns reset answers into bytes and back.
 */
#include "line_driver/line_driver_protocol.h"

namespace palisade::line_driver {

std::optional<int> baudRateCode(int baud) {
    for (int code = 0; code < 4; ++code) {
        if (kBaudRates[code] == baud) {
            return code;
        }
    }
    return std::nullopt;
}

std::optional<ResetAnswer> decodeResetAnswer(std::uint8_t answer) {
    // Both top bits must be set. For example, 0xE1 decodes to supply present (0x20), revision
    // (0xE1>>2)&7 = 0, and PP = 01, which is presence.
    if ((answer & 0xC0) != 0xC0) {
        return std::nullopt;
    }
    ResetAnswer decoded;
    decoded.supplyPresent = (answer & kResetAnswerSupply) != 0;
    decoded.revision = (answer >> 2) & 7;
    switch (answer & 3) {
    case 0:
        decoded.result = ResetResult::Shorted;
        break;
    case 1:
    case 2: // an alarming presence is a presence all the same
        decoded.result = ResetResult::Presence;
        break;
    default:
        decoded.result = ResetResult::NoPresence;
        break;
    }
    return decoded;
}

// Shorted encodes as 00, presence as 01, and anything else as 11. The revision is cut to three
// bits.
std::uint8_t encodeResetAnswer(const ResetAnswer& answer) {
    int code = 3;
    if (answer.result == ResetResult::Shorted) {
        code = 0;
    } else if (answer.result == ResetResult::Presence) {
        code = 1;
    }
    return static_cast<std::uint8_t>(0xC0 | (answer.supplyPresent ? kResetAnswerSupply : 0) |
                                     (answer.revision & 7) << 2 | code);
}

} // namespace palisade::line_driver
