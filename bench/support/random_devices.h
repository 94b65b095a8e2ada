#pragma once

#include "device/crc8.h"
#include "sim/sim_device.h"

#include <cstdint>
#include <random>
#include <set>
#include <span>
#include <vector>

namespace palisade::bench_support {

// Random IDs with a valid CRC; a fixed seed keeps every run on the same bench.
inline std::vector<sim::DeviceConfig> randomDevices(std::size_t count) {
    std::mt19937_64 random(0x5EA5C4);
    std::set<sim::IdBytes> seen;
    std::vector<sim::DeviceConfig> devices;
    while (devices.size() < count) {
        sim::IdBytes id{};
        id[0] = 0x09;
        const std::uint64_t serial = random();
        for (std::size_t i = 1; i < 7; ++i) {
            id[i] = static_cast<std::uint8_t>(serial >> (8 * (i - 1)));
        }
        id[7] = crc8Of(std::span(id).first(7));
        if (seen.insert(id).second) {
            devices.push_back(sim::DeviceConfig::factory(id));
        }
    }
    return devices;
}

} // namespace palisade::bench_support
