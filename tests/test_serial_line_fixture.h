#pragma once

#include "device/bus.h"
#include "device/clock.h"
#include "serial/emulator/bus_emulator.h"
#include "serial/serial_adapter.h"
#include "sim/sim_bench.h"
#include "sim/virtual_clock.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace palisade::serial::testing_support {

// The tool's bus on the serial adapter, through a pseudo-terminal to the bus emulator and a
// simulated bench behind it, as a user with the emulator would run it. The bench keeps real time;
// the tool's waits take none unless a test needs them real (a programming pulse).
class SerialLine : public testing::Test {
protected:
    void startLine(const std::vector<sim::DeviceConfig>& devices, EmulatorOptions options = {}) {
        bench = std::make_unique<sim::SimBench>(benchClock, devices);
        emulator = std::make_unique<BusEmulator>(*bench, std::move(options));
        emulator->start();
        emulator->runInThread();
    }
    // Opens the adapter the way the tool does at start-up.
    void connect(const std::string& argument) {
        adapter = std::make_unique<SerialAdapter>(parseSerialSettings(argument));
        bus = std::make_unique<Bus>(*adapter, *toolClock);
        ASSERT_TRUE(OpenFirstFreeDevice(*bus)) << adapter->lastError();
    }
    void connect() { connect(emulator->adapterArgument()); }

    // Waits (in real time, bounded) for the emulator thread to catch up with something it is told
    // on a socket the tool does not wait on.
    static bool eventually(const std::function<bool()>& condition) {
        for (int i = 0; i < 400; ++i) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return condition();
    }

    SteadyClock benchClock;
    SteadyClock realClock;
    sim::VirtualClock virtualClock;
    Clock* toolClock = &virtualClock;
    std::unique_ptr<sim::SimBench> bench;
    std::unique_ptr<BusEmulator> emulator;
    std::unique_ptr<SerialAdapter> adapter;
    std::unique_ptr<Bus> bus;
    DeviceState device;
};

} // namespace palisade::serial::testing_support
