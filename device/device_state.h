#pragma once

#include "device/rom_id.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace palisade {

enum class DeviceMode {
    Single,  // devices are addressed with Skip ROM
    Multiple // devices are addressed with Match ROM and SelectedRomId
};

// What the transactions share between them about the device they talk to: how a selection
// addresses it, and what some reads leave for later ones. A front end keeps one for its bus and
// hands it to every transaction; a transaction takes it const when it only selects.
struct DeviceState {
    // The bytes of one EPROM page.
    static constexpr std::size_t kPageBufferSize = 32;

    // Read afresh by every selection.
    DeviceMode mode = DeviceMode::Single;
    // The device Match ROM addresses in multiple-device mode.
    RomId SelectedRomId;
    // The bytes of the last page read whose command CRC matched; a failed page read leaves the
    // previous page's bytes here.
    std::array<std::uint8_t, kPageBufferSize> PageBuffer{};
    // The last CONTROL register byte that Read Control received with both CRCs good.
    std::uint8_t ControlValue = 0;
    // 0x55 when the last profile read gave 0x55 (the ID ROM's writes are inhibited), else 0.
    std::uint8_t ProfileFlag = 0;
};

} // namespace palisade
