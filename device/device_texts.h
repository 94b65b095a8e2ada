#pragma once

namespace palisade::device_text {

// What every front end says about the outcomes the bus layer itself finds. The texts of each
// transaction's outcomes sit beside the transaction (memory/memory_texts.h, auth/auth_messages.h).
inline constexpr char kNoDeviceDetected[] = "No device detected.";
inline constexpr char kNoPresencePulse[] = "No presence pulse detected. Check IC.";
inline constexpr char kRomIdCrc[] = "CRC did not match for ROM ID.";
// Said before anything is sent by every action that would program with an adapter that cannot
// switch the programming voltage (Adapter::canProgram).
inline constexpr char kCannotProgram[] =
    "The adapter cannot switch the programming voltage: nothing can be programmed with it.";

} // namespace palisade::device_text
