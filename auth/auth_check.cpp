#include "auth/auth_check.h"

#include "auth/auth_messages.h"
#include "auth/control_register.h"
#include "device/crc8.h"
#include "device/hex_digits.h"

#include <array>

namespace palisade {

AuthCheckOutcome CheckAuthentication(Bus& bus, DeviceState& device, std::string_view keyText,
                                     const AddressedBytes& message, const AuthCheckOptions& options) {
    AuthCheckOutcome check;
    const auto fail = [&check](Outcome outcome, std::string text) {
        check.outcome = outcome;
        check.failure = std::move(text);
        return check;
    };
    const MessageWriteOutcome written = WriteMessage(bus, device, message, MessageLeadIn::None);
    if (!written.ok()) {
        return fail(written.outcome, messageFor(written));
    }
    const ControlWriteOutcome started = WriteControl(bus, device, control_bits::kAuth);
    if (!started.ok()) {
        return fail(started.outcome, messageFor(started));
    }
    bool done = false;
    for (int poll = 0; poll < options.polls && !done; ++poll) {
        done = PollForDone(bus, device, {}, 1).done;
        if (!done) {
            bus.ChipWait(options.pollWait);
        }
    }
    if (!done) {
        return fail(Outcome::NotFinished, auth_text::kNotFinished);
    }
    const DigestReadOutcome digest = ReadDigest(bus, device);
    if (!digest.ok()) {
        return fail(digest.outcome, messageFor(digest));
    }
    check.digest = digest.digest;
    std::array<std::string, 20> digestTexts;
    for (std::size_t a = 0; a < digestTexts.size(); ++a) {
        digestTexts[a] = HexByteText(digest.digest[a]);
    }
    check.genuine = Authenticate(keyText, message, digestTexts).match;
    return check;
}

} // namespace palisade
