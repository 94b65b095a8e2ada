#pragma once

#include "device/bus.h"
#include "device/outcome.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace palisade {

// The ID as the Write ID ROM sequence sends it. Entries 1..8 hold the eight bytes in ID ROM address
// order (entry i goes to address i - 1): family code, the serial number least significant byte
// first (entries 2..7), and the CRC-8 of entries 1..7. Entry 0 is not used.
using IdRomImage = std::array<std::int16_t, 9>;

inline constexpr int kWriteIdRomCommand = 0x88;
inline constexpr int kInhibitIdRomCommand = 0x89;
// The status byte the factory programs to 0x00; programming an ID programs it as well.
inline constexpr int kIdStatusAddress = 0x07;

// The groups exist twice, on the Program page and on the ROM CMD page, and the two copies do not
// send quite the same sequence.
enum class IdRomCopy { ProgramPage, RomPage };

struct IdRomCopyTraits {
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

IdRomCopyTraits idRomCopyTraits(IdRomCopy copy);

// Programming voltage on at once, 0.07 s, off: ProgramPulse without its lead-in. The ROM CMD page's
// copy of the groups pulses this way, and so does the Program page's "Program Pulse" button.
void ImmediatePulse(Bus& bus);

// ---- the ID and its text ----

// The serial box's text with every space removed (only spaces: other characters stay and make the
// text invalid).
std::string withoutSpaces(std::string_view text);

// Twelve hexadecimal digits (either case), most significant byte first, into entries 7 (first pair)
// down to 2 (last pair). False, leaving the image untouched, for anything but exactly twelve digits:
// an ID ROM can be written once, so a short or mistyped serial must never be programmed.
bool parseSerialDigits(std::string_view digits, IdRomImage& image);

// CRC-8 from 0 over entries 1..7.
int idRomCrc(const IdRomImage& image);

// What the device echoes after the byte of `entry` (1..8): for the family code the CRC of the
// command, both address bytes and the byte; for every later byte the CRC of that byte alone with
// the register preset to its ID ROM address.
int idRomEcho(const IdRomImage& image, int entry);

// Entries 7 down to 2 as six two-digit pairs separated by single spaces: "00 00 00 00 00 02".
std::string serialText(const IdRomImage& image);

// Adds one to the 48-bit serial in entries 2..7. When the serial was FF FF FF FF FF FF it does not
// wrap silently: entries 2..8 become 0 and the result is false ("Serial number must start from 0.").
// The CRC entry is otherwise left as it was; the next programming computes it afresh.
bool stepSerialNumber(IdRomImage& image);

// ---- Write ID ROM ----

struct WriteIdRomRequest {
    std::string familyCodeText; // one or two hexadecimal digits
    std::string serialText;     // twelve hexadecimal digits, spaces allowed
    bool stepSerial = false;    // "Serial": step the serial on after a successful programming
};

struct WriteIdRomOutcome {
    // Ok: every byte programmed and read back, status byte 0x07 programmed and read back as 0x00.
    // InvalidInput: the family code or the serial text was refused before anything was sent.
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
    // The ID as sent; after a success with stepping, the serial entries hold the next serial.
    IdRomImage image{};
    // What the boxes show afterwards; empty optionals leave a box alone (refused input).
    std::optional<std::string> serialBoxText;
    std::optional<std::string> crcBoxText;
    // The serial was FF FF FF FF FF FF and stepping started again from 0.
    bool serialWrapped = false;
    // The ID ROM address whose echo or read-back failed (Part::IdByte); -1 otherwise.
    int failedAddress = -1;
    bool ok() const { return outcome == Outcome::Ok; }
};

// What a page shows while the sequence runs, at the step where it happens; any may be left empty.
struct WriteIdRomObserver {
    // The serial box's text: the serial without spaces once the command is out, then the serial to
    // program next (stepped or not) before the status byte is read back.
    std::function<void(const std::string&)> serialBox;
    // The CRC of the ID about to be programmed, before its first byte goes out.
    std::function<void(const std::string&)> crcBox;
    // Stepping found the last serial and started again from 0.
    std::function<void()> serialWrapped;
};

// The whole Write ID ROM sequence: Skip ROM whatever the device mode, no presence test, each byte
// with its CRC echo, the confirm byte, the pulse and the read-back; then status byte 0x07 to 0x00,
// the serial stepped on when asked, and the status byte read back. Stops at the first failure;
// bytes already programmed stay programmed. The outcome holds the boxes' last texts as well, for a
// caller that shows them at the end.
WriteIdRomOutcome writeIdRom(Bus& bus, IdRomCopy copy, const WriteIdRomRequest& request,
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
InhibitOutcome inhibitIdRomWrites(Bus& bus, DeviceState& device, IdRomCopy copy,
                                  const std::function<void()>& profileNotInhibited = {});

} // namespace palisade
