#include "auth/auth_messages.h"

#include "device/crc8.h"

namespace palisade {

std::string messageFor(const ControlReadOutcome& outcome) {
    switch (outcome.status) {
    case ControlReadOutcome::Status::Ok:
        return {};
    case ControlReadOutcome::Status::CommandCrcMismatch:
        return "CRC did not match for Read Control Command and Address.";
    case ControlReadOutcome::Status::RegisterCrcMismatch:
        return "CRC did not match for read Control register CRC.";
    }
    return {};
}

std::string messageFor(const ControlWriteOutcome& outcome) {
    return outcome.ok() ? std::string() : std::string("Incorrect data may have been programmed to Control.");
}

std::string messageFor(const MessageWriteOutcome& outcome) {
    const std::string hh = HexByteText(outcome.address);
    switch (outcome.status) {
    case MessageWriteOutcome::Status::Ok:
        return {};
    case MessageWriteOutcome::Status::CrcMismatch:
        return "Incorrect data may have been written to address 0x" + hh + ".";
    case MessageWriteOutcome::Status::EchoMismatch:
        if (outcome.address == 0) {
            return "Address 0x00 did not write correctly. Writing to addresses after 0x00 has been canceled.";
        }
        return "Address 0x" + hh + " did not get written correctly. Programming at addresses after 0x" + hh +
               " has been canceled.";
    }
    return {};
}

std::string messageFor(const DigestReadOutcome& outcome) {
    switch (outcome.status) {
    case DigestReadOutcome::Status::Ok:
        return {};
    case DigestReadOutcome::Status::CommandCrcMismatch:
        return "CRC did not match for Read Digest Command and Address.";
    case DigestReadOutcome::Status::DataCrcMismatch:
        return "CRC did not match for Read Digest data.";
    }
    return {};
}

} // namespace palisade
