#pragma once

#include "auth/control_register.h"
#include "auth/message_digest.h"
#include "device/bus.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace palisade {

// A random message text holds address 0x13 in its first character pair and 0x00 in its last, the
// order in which it is hashed; this gives the bytes by device address.
AddressedBytes messageFromRowText(std::string_view text);

// The key half a device programs from its message buffer: the last 8 bytes of SHA-1 over the
// buffer taken from address 0x13 down to 0x00.
std::array<std::uint8_t, 8> keyHalf(const AddressedBytes& message);

// The key that two key-programming messages give, as 32 upper-case hexadecimal characters: the
// half from message 2 (key bytes 0-7) followed by the half from message 1 (key bytes 8-15). Each
// text is converted to 20 bytes in text order and hashed; its half is characters 25-40 of the
// SHA-1's hexadecimal text.
std::string DetermineKey(std::string_view randomMessage1, std::string_view randomMessage2);

enum class KeyHalfIndex { Lower = 0, Upper = 1 };

// One half of key programming: Write Message of the text's bytes (no lead-in wait), then the
// control write of PROGK0 (lower half) or PROGK1 (upper half) with the programming pulse and the
// CRC check after it. A failed message write sends no control write; an adapter that cannot switch
// the programming voltage gets nothing sent at all.
struct KeyHalfOutcome {
    MessageWriteOutcome message;
    // Empty when no control write went out.
    std::optional<ControlWriteOutcome> control;
    // The outcome of the step that failed, the message write's before the control write's;
    // CannotProgram when nothing was sent at all.
    Outcome outcome() const {
        if (!message.ok()) {
            return message.outcome;
        }
        return control ? control->outcome : Outcome::CannotProgram;
    }
    bool ok() const { return outcome() == Outcome::Ok; }
};
KeyHalfOutcome ProgramKeyHalf(Bus& bus, const DeviceState& device, KeyHalfIndex half,
                              std::string_view messageText);

} // namespace palisade
