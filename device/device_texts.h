#pragma once

#include "device/outcome.h"

#include <string>
#include <string_view>

namespace palisade::device_text {

// What every front end says about the outcomes the bus layer itself finds. The texts of each
// transaction's outcomes sit beside the transaction (memory/memory_texts.h, auth/auth_messages.h).
inline constexpr char kNoDeviceDetected[] = "No device detected.";
inline constexpr char kNoPresencePulse[] = "No presence pulse detected. Check IC.";
inline constexpr char kRomIdCrc[] = "CRC did not match for ROM ID.";
// An ID of all FF: no CRC can match it, and none is expected to.
inline constexpr char kBlankRomId[] = "a blank chip, ID ROM not programmed";
// Said before anything is sent by every action that would program with an adapter that cannot
// switch the programming voltage (Adapter::canProgram).
inline constexpr char kCannotProgram[] =
    "The adapter cannot switch the programming voltage: nothing can be programmed with it.";

// A failure that escaped a device action (a driver's exception, memory running out): what stopped
// it, or an empty text when nothing says.
inline std::string escapedFailureText(std::string_view what) {
    return "The action stopped before its end: " +
           (what.empty() ? std::string("an unknown error") : std::string(what)) +
           ". What it had not yet done was not done; the programming voltage is off.";
}

// What an outcome says when the transaction that ended with it has no text of its own for it;
// empty for Ok. Each transaction's texts fall back on these, so no failure goes untold.
constexpr const char* outcomeText(Outcome outcome) {
    switch (outcome) {
    case Outcome::Ok:
        return "";
    case Outcome::NoDevice:
        return kNoPresencePulse;
    case Outcome::CannotProgram:
        return kCannotProgram;
    case Outcome::InvalidInput:
        return "The input was refused; nothing was sent.";
    case Outcome::CommandCrcMismatch:
        return "CRC did not match for the command and address.";
    case Outcome::DataCrcMismatch:
        return "CRC did not match for the data.";
    case Outcome::EchoMismatch:
        return "The device did not echo the byte sent.";
    case Outcome::ReadBackMismatch:
        return "The byte read back differs from the byte programmed.";
    case Outcome::NotFinished:
        return "The device did not say it had finished.";
    }
    return "The device action ended in an unknown way.";
}

} // namespace palisade::device_text
