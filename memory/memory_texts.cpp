#include "memory/memory_texts.h"

#include "device/crc8.h"
#include "device/device_texts.h"

namespace palisade {

std::string messageFor(PageReadResult result) {
    switch (result) {
    case PageReadResult::Ok:
        return {};
    case PageReadResult::CommandCrcMismatch:
        return memory_text::kReadCommandCrc;
    case PageReadResult::DataCrcMismatch:
        return memory_text::kReadDataCrc;
    }
    return {};
}

std::string messageFor(ProgramStatus status, WriteTiming timing) {
    switch (status) {
    case ProgramStatus::Programmed:
        return {};
    case ProgramStatus::NoDevice:
        return device_text::kNoPresencePulse;
    case ProgramStatus::CannotProgram:
        return device_text::kCannotProgram;
    case ProgramStatus::CommandCrcMismatch:
        return memory_text::kWriteCommandCrc;
    case ProgramStatus::DataCrcMismatch:
        return timing == WriteTiming::WholeImage ? memory_text::kImageDataCrc : memory_text::kByteDataCrc;
    case ProgramStatus::ReadBackMismatch:
        return memory_text::kNotProgrammed;
    }
    return {};
}

std::string messageFor(StatusReadOutcome outcome) {
    return outcome == StatusReadOutcome::Ok ? std::string() : std::string(memory_text::kStatusReadFailed);
}

std::string messageFor(StatusProgramOutcome outcome) {
    switch (outcome) {
    case StatusProgramOutcome::Programmed:
        return {};
    case StatusProgramOutcome::NoDevice:
        return device_text::kNoPresencePulse;
    case StatusProgramOutcome::CannotProgram:
        return device_text::kCannotProgram;
    case StatusProgramOutcome::CrcMismatch:
        return memory_text::kStatusWriteFailed;
    }
    return {};
}

std::string writeIdRomMessage(WriteIdRomResult result) {
    switch (result) {
    case WriteIdRomResult::Programmed:
        return {};
    case WriteIdRomResult::InvalidFamilyCode:
        return kInvalidFamilyCodeMessage;
    case WriteIdRomResult::InvalidSerial:
        return kInvalidSerialMessage;
    case WriteIdRomResult::CannotProgram:
        return device_text::kCannotProgram;
    case WriteIdRomResult::CrcError:
        return kIdRomCrcErrorMessage;
    case WriteIdRomResult::ProgramError:
        return kIdRomProgramErrorMessage;
    case WriteIdRomResult::StatusProgramError:
        return kIdStatusProgramErrorMessage;
    case WriteIdRomResult::StatusNotZero:
        return kIdStatusNotZeroMessage;
    }
    return {};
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
