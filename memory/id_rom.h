#pragma once

#include "device/bus.h"
#include "device/outcome.h"
#include "device/rom_id.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace palisade {

inline constexpr int kWriteIdRomCommand = 0x88;
inline constexpr int kInhibitIdRomCommand = 0x89;
// The status byte the factory programs to 0x00; programming an ID programs it as well.
inline constexpr int kIdStatusAddress = 0x07;

// How the Write ID ROM and Inhibit sequences pulse. With a lead-in, the programming voltage goes on
// after ProgramPulse's 0.002 s lead-in and every wait is the step wait; at once, it goes on without
// the lead-in, the waits after a pulse are twice as long and the profile step confirms with 0x5E.
// The window offers both; the command line uses the first.
enum class IdRomPulsing { LeadIn, AtOnce };

struct IdRomTiming {
    // Whether the programming voltage goes on after ProgramPulse's 0.002 s lead-in, or at once.
    bool pulseLeadIn;
    // Pulse to read-back for the ID bytes after the family code.
    float idReadBackWait;
    // After the status byte's pulse.
    float statusPulseSettle;
    // The byte sent before the pulse of the first inhibit step (profile byte).
    int inhibitProfileConfirm;
    // Between the CRC read and the confirm byte of the second inhibit step (write lock).
    float inhibitLockConfirmWait;
};

IdRomTiming idRomTiming(IdRomPulsing pulsing);

// Programming voltage on at once, 0.07 s, off: ProgramPulse without its lead-in. The sequences
// pulsing AtOnce pulse this way, and so does the window's bare "Program Pulse" button.
void ImmediatePulse(Bus& bus);

// ---- the ID and its serial number ----

// One or two hexadecimal digits (either case) as a family code; nullopt for anything else.
std::optional<std::uint8_t> parseFamilyCode(std::string_view text);

// A typed serial with every space removed (only spaces: other characters stay and make the text
// invalid).
std::string withoutSpaces(std::string_view text);

// Twelve hexadecimal digits (either case), most significant byte first, as a 48-bit serial number;
// nullopt for anything but exactly twelve digits: an ID ROM can be written once, so a short or
// mistyped serial must never be programmed.
std::optional<std::uint64_t> parseSerialDigits(std::string_view digits);

// What the device echoes after the ID byte at ID ROM `address` (0..7): for the family code the CRC
// of the command, both address bytes and the byte; for every later byte the CRC of that byte alone
// with the register preset to its address.
int idRomEcho(const RomId& id, int address);

// Adds one to a 48-bit serial number. After FF FF FF FF FF FF it does not wrap silently: the
// serial becomes 0 and the result is false ("Serial number must start from 0.").
bool stepSerialNumber(std::uint64_t& serial);

// ---- Write ID ROM ----

struct WriteIdRomRequest {
    std::uint8_t familyCode = 0;
    std::uint64_t serial = 0; // the low 48 bits
    bool stepSerial = false;  // work out the next serial after a successful programming
};

struct WriteIdRomOutcome {
    // Ok: every byte programmed and read back, status byte 0x07 programmed and read back as 0x00.
    // InvalidInput: the typed family code or serial was refused (parseWriteIdRomRequest); nothing
    //   was sent.
    // CannotProgram: the adapter cannot switch the programming voltage; nothing was sent.
    // DataCrcMismatch: the CRC echo of an ID byte differed and that byte was not programmed; or the
    //   device's CRC of the status write was not 0x23 and the status byte was not programmed.
    // ReadBackMismatch: a byte read back after its pulse differs from the byte programmed (for
    //   instance an ID ROM already programmed differently, or one whose writes are inhibited); or
    //   the ID was programmed but status byte 0x07 did not read 0x00 afterwards.
    Outcome outcome = Outcome::Ok;
    // What `outcome` is about.
    enum class Part : std::uint8_t { None, FamilyCode, Serial, IdByte, StatusByte };
    Part part = Part::None;
    // The ID with its CRC, once the command went out.
    std::optional<RomId> id;
    // The serial to program next (stepped when asked, else the same), once the status byte was
    // programmed.
    std::optional<std::uint64_t> nextSerial;
    // The serial was FF FF FF FF FF FF and stepping started again from 0.
    bool serialWrapped = false;
    // The ID ROM address whose echo or read-back failed (Part::IdByte); -1 otherwise.
    int failedAddress = -1;
    bool ok() const { return outcome == Outcome::Ok; }
};

// A family code and a serial as a person types them (one or two hex digits; twelve hex digits with
// spaces allowed): the request, or an InvalidInput outcome naming the part that was refused.
struct ParsedIdRomRequest {
    std::optional<WriteIdRomRequest> request;
    WriteIdRomOutcome refusal;
};
ParsedIdRomRequest parseWriteIdRomRequest(std::string_view familyCode, std::string_view serial,
                                          bool stepSerial = false);

// What happens while the sequence runs, at the step where it happens; any may be left empty.
struct WriteIdRomObserver {
    // The command is out: the ID about to be programmed, with its CRC, before its first byte.
    std::function<void(const RomId&)> idSent;
    // Stepping found the last serial and started again from 0.
    std::function<void()> serialWrapped;
    // The status byte was programmed: the serial to program next (stepped or not), before the
    // status byte is read back.
    std::function<void(std::uint64_t)> nextSerial;
};

// The whole Write ID ROM sequence: Skip ROM whatever the device mode, no presence test, each byte
// with its CRC echo, the confirm byte, the pulse and the read-back; then status byte 0x07 to 0x00,
// the serial stepped on when asked, and the status byte read back. Stops at the first failure;
// bytes already programmed stay programmed.
WriteIdRomOutcome writeIdRom(Bus& bus, IdRomPulsing pulsing, const WriteIdRomRequest& request,
                             const WriteIdRomObserver& observer = {});

// ---- Inhibit ----

struct InhibitOutcome {
    // CannotProgram when the adapter cannot switch the programming voltage: nothing was sent and
    // the device mode was not touched. Ok otherwise, whatever the profile read says.
    Outcome outcome = Outcome::Ok;
    // The profile read 0x55 after the first step; when false the second step still ran.
    bool profileInhibited = false;
};

// Programs the profile byte to 0x55, then locks the ID ROM against further writes. The device is
// addressed with Skip ROM: the device state is in single-device mode for the sequence and back in
// the mode it had afterwards (a front end shows the switch on its own controls, before and
// after), and its ProfileFlag is what the profile read after the first step gave.
// `profileNotInhibited` runs as soon as the profile read after the first step is not 0x55, before
// the second step goes out.
InhibitOutcome inhibitIdRomWrites(Bus& bus, DeviceState& device, IdRomPulsing pulsing,
                                  const std::function<void()>& profileNotInhibited = {});

} // namespace palisade
