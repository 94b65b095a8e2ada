#pragma once

#include "device/bus.h"
#include "device/crc8.h"
#include "device/rom_id.h"
#include "sim/sim_bench.h"
#include "sim/virtual_clock.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>
#include <vector>

namespace palisade::sim::testing_sim {

// A bench behind the tool's own bus on a virtual clock: tests talk to the simulated chips exactly
// as the tool does, through the adapter interface.
class SimBenchTest : public ::testing::Test {
protected:
    explicit SimBenchTest(const std::vector<DeviceConfig>& devices = {DeviceConfig::factory()})
        : bench(clock, devices) {}

    void SetUp() override { ASSERT_TRUE(OpenFirstFreeDevice(bus)); }

    SimDevice& device(std::size_t index = 0) { return bench.device(index); }

    void write(std::initializer_list<int> bytes) {
        for (const int b : bytes) {
            bus.WriteByte(b);
        }
    }
    int read() { return bus.ReadByte(); }
    std::vector<int> read(std::size_t count) {
        std::vector<int> bytes;
        for (std::size_t i = 0; i < count; ++i) {
            bytes.push_back(read());
        }
        return bytes;
    }
    // Reset and Skip ROM; true when a presence pulse was seen.
    bool selectOnly() {
        const bool presence = bus.BusReset().PresenceFlag;
        bus.SendSkipRom();
        return presence;
    }
    void matchRom(const IdBytes& id) {
        bus.BusReset();
        bus.WriteByte(0x55);
        for (const auto b : id) {
            bus.WriteByte(b);
        }
    }
    // The programming voltage on for `seconds` of bench time.
    void pulse(double seconds) {
        bus.AdapterPulse(1);
        clock.wait(seconds);
        bus.AdapterPulse(0);
    }

    // An ID in bus order whose last byte is the CRC of the seven before it.
    static IdBytes idWithCrc(std::uint8_t family, std::uint64_t serial) {
        return RomId::of(family, serial).bytes();
    }

    static int crcOf(std::initializer_list<int> bytes, int crc = 0) {
        for (const int b : bytes) {
            crc = Crc8(b, crc);
        }
        return crc;
    }
    static int crcOf(const std::vector<int>& bytes, int crc = 0) {
        for (const int b : bytes) {
            crc = Crc8(b, crc);
        }
        return crc;
    }

    VirtualClock clock;
    SimBench bench;
    Bus bus{bench, clock};
    DeviceState deviceState;
};

} // namespace palisade::sim::testing_sim
