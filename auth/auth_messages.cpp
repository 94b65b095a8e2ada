#include "auth/auth_messages.h"

#include "device/crc8.h"
#include "device/device_texts.h"
#include "device/hex_digits.h"

namespace palisade {

std::string messageFor(const ControlReadOutcome& outcome) {
    switch (outcome.outcome) {
    case Outcome::CommandCrcMismatch:
        return "CRC did not match for Read Control Command and Address.";
    case Outcome::DataCrcMismatch:
        return "CRC did not match for read Control register CRC.";
    default:
        return device_text::outcomeText(outcome.outcome);
    }
}

std::string messageFor(const ControlWriteOutcome& outcome) {
    return outcome.ok() ? std::string() : std::string("Incorrect data may have been programmed to Control.");
}

std::string messageFor(const MessageWriteOutcome& outcome) {
    const std::string hh = HexByteText(outcome.address);
    switch (outcome.outcome) {
    case Outcome::DataCrcMismatch:
        return "Incorrect data may have been written to address 0x" + hh + ".";
    case Outcome::EchoMismatch:
        if (outcome.address == 0) {
            return "Address 0x00 did not write correctly. Writing to addresses after 0x00 has been canceled.";
        }
        return "Address 0x" + hh + " did not get written correctly. Programming at addresses after 0x" + hh +
               " has been canceled.";
    default:
        return device_text::outcomeText(outcome.outcome);
    }
}

std::string messageFor(const DigestReadOutcome& outcome) {
    switch (outcome.outcome) {
    case Outcome::CommandCrcMismatch:
        return "CRC did not match for Read Digest Command and Address.";
    case Outcome::DataCrcMismatch:
        return "CRC did not match for Read Digest data.";
    default:
        return device_text::outcomeText(outcome.outcome);
    }
}

std::string messageFor(const KeyHalfOutcome& outcome) {
    if (!outcome.message.ok()) {
        return messageFor(outcome.message);
    }
    return outcome.control ? messageFor(*outcome.control) : std::string(device_text::kCannotProgram);
}

} // namespace palisade
