#pragma once

#include "auth/message_digest.h"
#include "device/bus.h"
#include "device/outcome.h"

#include <string>
#include <string_view>

namespace palisade {

// How long the check waits for the chip to finish. The chip computes for a few milliseconds; the
// polls come back to back without the window's selection waits, so each waits a little, within a
// generous bound.
struct AuthCheckOptions {
    int polls = 500;
    float pollWait = 0.002f;
};

struct AuthCheckOutcome {
    // Ok when the check reached the comparison; otherwise the outcome of the step that failed
    // (the message write, the AUTH control write, the wait for DONE: NotFinished, the digest read).
    Outcome outcome = Outcome::Ok;
    // The failing step's text; empty when the check reached the comparison.
    std::string failure;
    // The digest the chip computed, address 0x00 first; valid when outcome is Ok.
    AddressedBytes digest{};
    // The chip's digest is the one the key and the message give: the chip holds the key.
    bool genuine = false;
    bool ok() const { return outcome == Outcome::Ok; }
};

// The whole check of a chip against a key: Write Message of `message` (no lead-in wait), the AUTH
// control write, Read Control until DONE, Read Digest, and the comparison with the digest the host
// computes from `keyText` (32 hexadecimal digits) and the message. Stops at the first step that
// fails; nothing is programmed.
AuthCheckOutcome CheckAuthentication(Bus& bus, DeviceState& device, std::string_view keyText,
                                     const AddressedBytes& message, const AuthCheckOptions& options = {});

} // namespace palisade
