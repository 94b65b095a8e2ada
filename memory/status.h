#pragma once

#include "device/bus.h"
#include "memory/eprom.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace palisade {

// Status memory: 0x00 holds the write-protection bits of the six EPROM pages, 0x01..0x06 one
// redirection byte per page, 0x07 the byte the factory programs to 0x00.
inline constexpr int kStatusByteCount = 8;
inline constexpr int kProtectedPageCount = 6;
inline constexpr int kProtectionStatusAddress = 0x00;
inline constexpr int kReadStatusCommand = 0xAA;
inline constexpr int kWriteStatusCommand = 0x55;

// The byte to program into status address 0x00 to protect `page` (0..5): every bit 1 but the
// page's own, so that programming (which can only clear bits) leaves the other pages as they are.
constexpr int ProtectionMask(int page) {
    return 0xFF & ~(1 << page);
}

// A cleared bit means protected; bits 6 and 7 belong to no page.
constexpr bool PageProtected(int protectionByte, int page) {
    return ((protectionByte >> page) & 1) == 0;
}

// Which of the six pages a protection byte protects, page 0 first.
std::array<bool, kProtectedPageCount> ProtectedPages(int protectionByte);

// ---- Read Status (0xAA) ----

struct StatusReadResult {
    // CommandCrcMismatch: nothing read, and whatever a front end shows of the bytes must stay.
    // DataCrcMismatch: all eight bytes were read and reported, but their CRC disagrees.
    Outcome outcome = Outcome::Ok;
    // The status bytes read, address 0x00 first: eight of them unless the command CRC failed.
    std::vector<std::uint8_t> bytes;

    bool ok() const { return outcome == Outcome::Ok; }
};

// What a front end does while the bytes arrive. Each byte is announced twice, 0.02 s apart on the
// bus clock: first so it can mark the byte as arriving (and take the protection bits from it when
// it is meant to), then so it can show the byte and take the mark away. Either may be left empty.
struct StatusReadObserver {
    std::function<void(int address, int value)> byteArrived;
    std::function<void(int address, int value)> byteShown;
};

// The Read Status transaction: two selections, 0xAA with address 0x0000, the command CRC, the eight
// status bytes and their CRC, with the waits the device needs between them.
StatusReadResult ReadStatus(Bus& bus, const DeviceState& device, const StatusReadObserver& observer = {});

// ---- Write Status (0x55) ----

// The device's CRC over command, address and data, which the host compares before programming.
int WriteStatusCrc(int address, int value);

// The Write Status transaction for status `address` (0x00..0x07) and `value` (0x00..0xFF):
// selection (CommInit), 0x55, address, 0x00, value, the device's CRC and, when it matches, the
// confirm byte 0x5A and the programming pulse. `afterCommand` runs right after the command byte
// has gone out, for a front end that shows the entered text while the transaction runs. Ok when the
// CRC matched and the confirm byte and the pulse went out; DataCrcMismatch when the device's CRC
// disagreed, and nothing was confirmed or programmed. Arguments out of range throw
// std::out_of_range before anything is sent.
Outcome WriteStatus(Bus& bus, const DeviceState& device, int address, int value,
                    const std::function<void()>& afterCommand = {});

// Programs status byte `address` from the editor: presence test, then (`onDevicePresent` runs,
// for the busy pointer) 0.07 s and the Write Status transaction with `afterCommand` passed on; after
// the pulse one byte is read back between two waits. The device answers it with the byte as now
// programmed, but the refresh read that follows shows that anyway, so it is not compared here.
// Ok (confirm byte and pulse sent), NoDevice, CannotProgram or DataCrcMismatch (nothing
// programmed).
Outcome ProgramStatusByte(Bus& bus, const DeviceState& device, int address, int value,
                          const std::function<void()>& onDevicePresent = {},
                          const std::function<void()>& afterCommand = {});

// Sets the write-protection bit of EPROM `page` (0..5) for good: presence test, 0.07 s, then
// Write Status of the page's mask to address 0x00. Nothing is read back.
Outcome ProtectPage(Bus& bus, const DeviceState& device, int page);

} // namespace palisade
