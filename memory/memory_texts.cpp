#include "memory/memory_texts.h"

#include "device/crc8.h"
#include "device/device_texts.h"
#include "device/hex_digits.h"

namespace palisade {

std::string pageReadMessage(Outcome outcome) {
    switch (outcome) {
    case Outcome::CommandCrcMismatch:
        return memory_text::kReadCommandCrc;
    case Outcome::DataCrcMismatch:
        return memory_text::kReadDataCrc;
    default:
        return device_text::outcomeText(outcome);
    }
}

std::string epromProgramMessage(Outcome outcome, WriteTiming timing) {
    switch (outcome) {
    case Outcome::CommandCrcMismatch:
        return memory_text::kWriteCommandCrc;
    case Outcome::DataCrcMismatch:
        return timing == WriteTiming::WholeImage ? memory_text::kImageDataCrc : memory_text::kByteDataCrc;
    case Outcome::ReadBackMismatch:
        return memory_text::kNotProgrammed;
    default:
        return device_text::outcomeText(outcome);
    }
}

std::string statusReadMessage(Outcome outcome) {
    switch (outcome) {
    case Outcome::CommandCrcMismatch:
    case Outcome::DataCrcMismatch:
        return memory_text::kStatusReadFailed;
    default:
        return device_text::outcomeText(outcome);
    }
}

std::string statusProgramMessage(Outcome outcome) {
    switch (outcome) {
    case Outcome::CommandCrcMismatch:
    case Outcome::DataCrcMismatch:
        return memory_text::kStatusWriteFailed;
    default:
        return device_text::outcomeText(outcome);
    }
}

std::string writeIdRomMessage(const WriteIdRomOutcome& outcome) {
    using Part = WriteIdRomOutcome::Part;
    const bool statusByte = outcome.part == Part::StatusByte;
    switch (outcome.outcome) {
    case Outcome::InvalidInput:
        return outcome.part == Part::Serial ? kInvalidSerialMessage : kInvalidFamilyCodeMessage;
    case Outcome::DataCrcMismatch:
        return statusByte ? kIdStatusProgramErrorMessage : kIdRomCrcErrorMessage;
    case Outcome::ReadBackMismatch:
        return statusByte ? kIdStatusNotZeroMessage : kIdRomProgramErrorMessage;
    default:
        return device_text::outcomeText(outcome.outcome);
    }
}

std::string imageRefusalText(int address, std::string_view text) {
    const std::string where = HexByteText(address);
    const std::string what = text.empty() ? "Address " + where + " of the EPROM table is empty."
                                          : "Address " + where + " of the EPROM table holds \"" +
                                                std::string(text) + "\", which is not a hex byte.";
    return what +
           " Every cell must hold a hex byte (00 to FF) before the EPROM is written. Nothing was programmed.";
}

std::string notAHexByteText(std::string_view typed, SentenceEnd end) {
    return std::string(typed) + " is not a valid hex byte" + (end == SentenceEnd::FullStop ? "." : "");
}

} // namespace palisade
