#pragma once

#include "device/bus.h"
#include "device/outcome.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <string>

namespace palisade {

// The Vantor's one-time-programmable data memory: six pages of 32 bytes, programmed in blocks of
// eight bytes whose first address is a multiple of 8.
inline constexpr int kEpromSize = 192;
inline constexpr int kEpromPageCount = 6;
inline constexpr int kEpromPageSize = 32;
inline constexpr int kEpromBlockSize = 8;
inline constexpr int kEpromBlockCount = kEpromSize / kEpromBlockSize;
// Written right before every programming pulse; the device programs nothing without it.
inline constexpr int kProgramConfirmByte = 0x5A;

inline constexpr int kReadMemoryCommand = 0xC3;
inline constexpr int kWriteMemoryCommand = 0x0F;

using EpromImage = std::array<std::uint8_t, kEpromSize>;
// The addresses an image gives a byte for; an image read from a file may leave some out.
using EpromMask = std::bitset<kEpromSize>;
using EpromBlock = std::array<std::uint8_t, kEpromBlockSize>;
using EpromTexts = std::array<std::string, kEpromSize>;

// ---- reading ----

static_assert(DeviceState::kPageBufferSize == kEpromPageSize);

struct PageRead {
    // Ok, CommandCrcMismatch (the bytes that came with it are dropped, and PageBuffer still holds
    // whatever the previous page read left there) or DataCrcMismatch (the 32 bytes are in
    // PageBuffer all the same).
    Outcome outcome = Outcome::Ok;
    // Whether a device answered the selection's reset.
    bool deviceAnswered = false;
};

// One Read Memory/Page CRC transaction for the page starting at `address` (0x00, 0x20, ... 0xA0):
// full selection, 0xC3, address, then 32 bytes into the device's PageBuffer with both CRC checks.
PageRead ReadPage(Bus& bus, DeviceState& device, int address);

// What a front end does while ReadMemory runs. Every call comes between bus transactions' bytes, so
// a handler may wait on the bus clock (to show each byte as it arrives) or show a modal message.
class EpromReadListener {
public:
    virtual ~EpromReadListener() = default;
    virtual void pageStarted(int /*page*/) {}
    // Comes right after the page's transaction and before its bytes, at most once per page.
    virtual void pageFailed(int /*page*/, Outcome /*failure*/) {}
    // Once for each byte of a page whose command CRC matched, in address order. A page whose
    // command CRC failed gets none: whatever was shown for it stays.
    virtual void byteRead(int /*address*/, int /*value*/) {}
    virtual void pageFinished(int /*page*/) {}
};

struct EpromReadOutcome {
    // False when the first reset saw no presence pulse: nothing else was sent.
    bool started = false;
    std::array<Outcome, kEpromPageCount> pages{};
    // What the last reset found: the initial one when nobody answered, else that of the last
    // page's selection. A device that left the bus during the read shows up here.
    bool deviceAnswered = false;
};

// Reads all six pages, going on after every failed page.
EpromReadOutcome ReadMemory(Bus& bus, DeviceState& device, EpromReadListener& listener);

// ---- programming ----

// The two users of the Write Memory transaction wait differently around the same bytes.
enum class WriteTiming {
    // Two CommInits and a wait, no waits between bytes, the pulse switched by hand.
    WholeImage,
    // One CommInit, 0.07 s around every byte, ProgramPulse.
    SingleByte,
};

// One Write Memory transaction for the block starting at `blockStart` (a multiple of 8). Ok means
// the confirm byte was sent and the pulse given; whether the device took it only a read-back can
// tell. On CommandCrcMismatch nothing after the address was sent; on DataCrcMismatch neither the
// confirm byte nor the pulse.
Outcome WriteMemory(Bus& bus, const DeviceState& device, int blockStart, const EpromBlock& data,
                    WriteTiming timing);

// One text per address to bytes with ValidateHexByte. Programming one-time memory from a text that
// is not a byte (an empty text read as 0x00, "100") would burn a value nobody asked for, so any such
// text refuses the whole image.
struct EpromImageParse {
    EpromImage image{};
    // The first address (ascending) whose text is empty or invalid; -1 when all 192 are bytes.
    int firstInvalidAddress = -1;
    bool ok() const { return firstInvalidAddress < 0; }
};
EpromImageParse ParseEpromImage(const EpromTexts& texts);

// The programming actions end with Ok, NoDevice, CannotProgram, CommandCrcMismatch or
// DataCrcMismatch; the single byte also with ReadBackMismatch (the byte read back after the pulse
// differs from the one asked for).
struct ImageWriteOutcome {
    Outcome outcome = Outcome::Ok;
    // Blocks 0 .. blocksProgrammed - 1 were pulsed; the failing block (if any) is the next one.
    int blocksProgrammed = 0;
};

// The whole-image write: presence test, then the 24 blocks in address order, stopping at the
// first failure (blocks already pulsed stay programmed). `onDevicePresent` runs once the presence
// test has found a device and before the first block, for a front end to disable its controls.
// There is no read-back: the two CRC echoes of each block are trusted.
ImageWriteOutcome WriteEpromImage(Bus& bus, const DeviceState& device, const EpromImage& image,
                                  const std::function<void()>& onDevicePresent = {});

// Programs one byte: presence test, 0.07 s, the block holding `address` with `value` at its
// place and 0xFF (which leaves a byte as it is) at the seven others, then reads the block back
// up to that address. `onDevicePresent` as above.
Outcome ProgramEpromByte(Bus& bus, const DeviceState& device, int address, int value,
                         const std::function<void()>& onDevicePresent = {});

} // namespace palisade
