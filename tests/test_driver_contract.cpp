// What every driver of the bus promises the bus layer, checked on each: the simulated bench, the
// serial bus master on a pseudo-terminal with the bus emulator behind it, the trace decorator
// around that serial master, and the driver that stands in when no adapter could be chosen.

#include "device/adapter.h"
#include "device/clock.h"
#include "device/no_adapter.h"
#include "device/trace_adapter.h"
#include "line_driver/emulator/line_driver_emulator.h"
#include "line_driver/line_driver_adapter.h"
#include "serial/emulator/bus_emulator.h"
#include "serial/forwarding_serial_port.h"
#include "serial/posix_serial_port.h"
#include "serial/serial_adapter.h"
#include "sim/sim_bench.h"
#include "sim/virtual_clock.h"
#include "support/eventually.h"
#include "vorlink/vorlink.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace palisade {
namespace {

using Devices = std::vector<sim::DeviceConfig>;

// How a driver can lose its link to the bus after start-up.
enum class Failure { Unplugged, Shorted, Silent, PortFailed };

// The real port, with one failure the system could report on a write and a terminal cannot be
// made to give (an error that is neither an unplugged converter nor a time-out).
class FailingPort final : public serial::ForwardingSerialPort {
public:
    bool failWrites = false;

    FailingPort() : ForwardingSerialPort(std::make_unique<serial::PosixSerialPort>()) {}
    serial::PortResult write(const std::uint8_t* data, std::size_t size) override {
        if (failWrites) {
            return {serial::PortResult::Code::Failed, "write: Invalid argument"};
        }
        return ForwardingSerialPort::write(data, size);
    }
};

using testing_support::eventually;

// What a driver's notice says for each failure, in the words of the serial drivers.
std::string commonReason(Failure failure) {
    switch (failure) {
    case Failure::Unplugged:
        return "the port was unplugged";
    case Failure::Shorted:
        return "the bus is shorted";
    case Failure::Silent:
        return "no echo from the bus master";
    case Failure::PortFailed:
        return "the port failed";
    }
    return {};
}

class SimDriver {
public:
    static constexpr bool kHasLine = true;
    static constexpr bool kCanFail = false;
    static std::string says(Failure failure) { return commonReason(failure); }
    explicit SimDriver(const Devices& devices) : m_bench(m_clock, devices) {}
    Adapter& driver() { return m_bench; }
    bool voltageOn() { return m_bench.vppOn(); }
    void breakLink(Failure) {}

private:
    sim::VirtualClock m_clock;
    sim::SimBench m_bench;
};

// A driver on a pseudo-terminal with an emulator on the far end, behind a port that can be made
// to fail.
template <typename Emulator, typename DriverAdapter> class EmulatedLineDriver {
public:
    static constexpr bool kHasLine = true;
    static constexpr bool kCanFail = true;
    Adapter& driver() { return *m_adapter; }
    void breakLink(Failure failure) {
        switch (failure) {
        case Failure::Unplugged:
            m_emulator.unplug();
            break;
        case Failure::Shorted:
            m_emulator.setShorted(true);
            break;
        case Failure::Silent:
            m_emulator.setSilent(true);
            break;
        case Failure::PortFailed:
            m_port->failWrites = true;
            break;
        }
    }

protected:
    explicit EmulatedLineDriver(const Devices& devices)
        : m_bench(m_benchClock, devices), m_emulator(m_bench) {
        m_emulator.start();
        m_emulator.runInThread();
    }
    std::unique_ptr<FailingPort> makePort() {
        auto port = std::make_unique<FailingPort>();
        m_port = port.get();
        return port;
    }
    // What the line has, once the emulator has caught up with what the driver did.
    template <typename LineVoltage> bool lineVoltageOn(LineVoltage lineVoltage) {
        const bool driverSays = m_adapter->vppOn();
        eventually([&] { return lineVoltage() == driverSays; });
        return lineVoltage() || driverSays;
    }

    SteadyClock m_benchClock;
    sim::SimBench m_bench;
    Emulator m_emulator;
    FailingPort* m_port = nullptr;
    std::unique_ptr<DriverAdapter> m_adapter;
};

class SerialDriver : public EmulatedLineDriver<serial::BusEmulator, serial::SerialAdapter> {
public:
    static std::string says(Failure failure) { return commonReason(failure); }
    explicit SerialDriver(const Devices& devices) : EmulatedLineDriver(devices) {
        m_adapter = std::make_unique<serial::SerialAdapter>(
            serial::parseSerialSettings(m_emulator.adapterArgument()), makePort(), 200);
    }
    bool voltageOn() {
        return lineVoltageOn([this] { return m_emulator.vppOn(); });
    }
};

// The line driver's adapter on a pseudo-terminal, with the chip's emulator on the far end.
class LineDriverAdapterDriver
    : public EmulatedLineDriver<line_driver::LineDriverEmulator, line_driver::LineDriverAdapter> {
public:
    static std::string says(Failure failure) {
        return failure == Failure::Silent ? "no answer from the line driver" : commonReason(failure);
    }
    explicit LineDriverAdapterDriver(const Devices& devices) : EmulatedLineDriver(devices) {
        line_driver::LineDriverAdapter::Options options;
        options.answerTimeoutMs = 200;
        m_adapter = std::make_unique<line_driver::LineDriverAdapter>(
            line_driver::parseLineDriverSettings(m_emulator.adapterArgument()), makePort(), options);
    }
    bool voltageOn() {
        return lineVoltageOn([this] { return m_emulator.pulseOn(); });
    }
};

class TracedSerialDriver {
public:
    static constexpr bool kHasLine = true;
    static constexpr bool kCanFail = true;
    static std::string says(Failure failure) { return commonReason(failure); }
    explicit TracedSerialDriver(const Devices& devices)
        : m_serial(devices), m_trace(m_serial.driver(), m_clock) {}
    Adapter& driver() { return m_trace; }
    bool voltageOn() { return m_serial.voltageOn(); }
    void breakLink(Failure failure) { m_serial.breakLink(failure); }

private:
    sim::VirtualClock m_clock;
    SerialDriver m_serial;
    TraceAdapter m_trace;
};

class NoAdapterDriver {
public:
    static constexpr bool kHasLine = false;
    static constexpr bool kCanFail = false;
    static std::string says(Failure failure) { return commonReason(failure); }
    explicit NoAdapterDriver(const Devices&) {}
    Adapter& driver() { return m_adapter; }
    bool voltageOn() { return false; }
    void breakLink(Failure) {}

private:
    NoAdapter m_adapter;
};

template <class Driver> class DriverContract : public testing::Test {
protected:
    // The driver with `devices` on its line, opened under the first name it offers.
    std::unique_ptr<Driver> opened(const Devices& devices) {
        auto d = std::make_unique<Driver>(devices);
        const auto names = d->driver().listFree();
        if (!names.empty()) {
            EXPECT_EQ(d->driver().open(names.front()), DriverStatus::Ok) << d->driver().lastError();
        }
        return d;
    }
};

using Drivers =
    testing::Types<SimDriver, SerialDriver, TracedSerialDriver, LineDriverAdapterDriver, NoAdapterDriver>;
TYPED_TEST_SUITE(DriverContract, Drivers);

TYPED_TEST(DriverContract, OffersTheNamesItOpensAndRefusesEveryOther) {
    TypeParam d(Devices{sim::DeviceConfig::factory()});
    Adapter& driver = d.driver();
    EXPECT_NE(driver.open("No such adapter"), DriverStatus::Ok);
    const auto names = driver.listFree();
    EXPECT_EQ(names.empty(), !TypeParam::kHasLine);
    for (const auto& name : names) {
        EXPECT_EQ(driver.open(name), DriverStatus::Ok) << name << ": " << driver.lastError();
    }
    // The component's calls say the same over the driver.
    Vorlink component(driver);
    std::int32_t count = -1;
    std::string listed;
    component.AdapterListFree(1, count, listed);
    EXPECT_EQ(count, static_cast<std::int32_t>(names.size()));
    EXPECT_NE(component.AdapterOpen("No such adapter"), Vorlink::kStatusOk);
}

TYPED_TEST(DriverContract, WithNobodyOnTheLineAnswersAsAnIdleLine) {
    auto d = this->opened({});
    Adapter& driver = d->driver();
    EXPECT_EQ(driver.reset(), ResetResult::NoPresence);
    std::vector<BusByte> run = {BusByte::write(0xCC), BusByte::read(), BusByte::write(0x00), BusByte::read()};
    driver.exchangeBytes(run);
    EXPECT_EQ(run[1].value, 0xFF);
    EXPECT_EQ(run[3].value, 0xFF);
    std::vector<BusBit> bits = {BusBit::read(), BusBit::write(0), BusBit::read()};
    driver.exchangeBits(bits);
    EXPECT_EQ(bits[0].value, 1);
    EXPECT_EQ(bits[2].value, 1);

    Vorlink component(driver);
    std::int16_t value = 0;
    component.AdapterRead(Vorlink::kProtocolSingleWire, Vorlink::kModeByte, value);
    EXPECT_EQ(value, 0xFF);
    component.AdapterRead(Vorlink::kProtocolSingleWire, Vorlink::kModeBit, value);
    EXPECT_EQ(value, Vorlink::kBitOne);
    EXPECT_NE(component.AdapterRead(7, Vorlink::kModeByte, value), Vorlink::kStatusOk) << "another protocol";
}

TYPED_TEST(DriverContract, SeesPresenceAndMovesBytesAndBitsInRuns) {
    if (!TypeParam::kHasLine) {
        GTEST_SKIP() << "no line to put a device on";
    }
    auto d = this->opened({sim::DeviceConfig::factory()});
    Adapter& driver = d->driver();
    ASSERT_EQ(driver.reset(), ResetResult::Presence);
    // Read ROM and the whole ID in one run.
    std::vector<BusByte> run(9, BusByte::read());
    run[0] = BusByte::write(0x33);
    ASSERT_EQ(driver.exchangeBytes(run), DriverStatus::Ok);
    for (std::size_t i = 0; i < sim::kFactoryId.size(); ++i) {
        EXPECT_EQ(run[i + 1].value, sim::kFactoryId[i]) << "ID byte " << i;
    }
    EXPECT_EQ(run[0], BusByte::write(0x33)) << "what was sent stays as it was";

    // Search ROM: the first ID bit and its complement, then the direction chosen.
    ASSERT_EQ(driver.reset(), ResetResult::Presence);
    BusByte search = BusByte::write(0xF0);
    ASSERT_EQ(driver.exchangeBytes(std::span(&search, 1)), DriverStatus::Ok);
    std::vector<BusBit> bits = {BusBit::read(), BusBit::read(), BusBit::write(1)};
    ASSERT_EQ(driver.exchangeBits(bits), DriverStatus::Ok);
    EXPECT_EQ(bits[0].value, sim::kFactoryId[0] & 1);
    EXPECT_EQ(bits[1].value, (sim::kFactoryId[0] & 1) ^ 1);
}

TYPED_TEST(DriverContract, TheProgrammingVoltageIsOffOnClose) {
    auto d = this->opened({sim::DeviceConfig::factory()});
    Adapter& driver = d->driver();
    const auto on = driver.setProgrammingVoltage(true);
    EXPECT_EQ(on == DriverStatus::Ok, driver.canProgram());
    EXPECT_EQ(d->voltageOn(), on == DriverStatus::Ok);
    driver.close();
    EXPECT_FALSE(d->voltageOn());
    EXPECT_EQ(driver.setProgrammingVoltage(false), DriverStatus::Ok) << "switching off is always possible";
}

TYPED_TEST(DriverContract, AfterEveryTransportFailureTheVoltageIsOffAndOneNoticeSaysWhy) {
    if (!TypeParam::kCanFail) {
        GTEST_SKIP() << "its line never fails";
    }
    struct Case {
        Failure failure;
        std::string says;
    };
    // Each row fails the driver on its own, without the bus layer, which switches the voltage off
    // too: the driver must not rely on it.
    std::vector<Case> cases;
    for (const Failure failure :
         {Failure::Unplugged, Failure::Shorted, Failure::Silent, Failure::PortFailed}) {
        cases.push_back({failure, TypeParam::says(failure)});
    }
    for (const auto& c : cases) {
        auto d = this->opened({sim::DeviceConfig::factory()});
        Adapter& driver = d->driver();
        ASSERT_EQ(driver.reset(), ResetResult::Presence);
        ASSERT_EQ(driver.setProgrammingVoltage(true), DriverStatus::Ok);
        d->breakLink(c.failure);
        if (c.failure == Failure::Shorted) {
            EXPECT_EQ(driver.reset(), ResetResult::Shorted);
        } else {
            std::vector<BusByte> run = {BusByte::write(0xCC), BusByte::read()};
            EXPECT_EQ(driver.exchangeBytes(run), DriverStatus::TransportError);
            EXPECT_EQ(run[1].value, 0xFF);
        }
        EXPECT_FALSE(d->voltageOn()) << c.says;
        // Nothing more goes out until the next reset, and nothing can switch the voltage on.
        std::vector<BusBit> bits = {BusBit::read()};
        EXPECT_EQ(driver.exchangeBits(bits), DriverStatus::TransportError) << c.says;
        EXPECT_EQ(bits[0].value, 1);
        EXPECT_NE(driver.setProgrammingVoltage(true), DriverStatus::Ok) << c.says;
        EXPECT_FALSE(d->voltageOn()) << c.says;

        const auto notices = driver.takeNotices();
        ASSERT_EQ(notices.size(), 1u) << c.says;
        EXPECT_NE(notices[0].find(c.says), std::string::npos) << notices[0];
        EXPECT_NE(notices[0].find("/dev/pts/"), std::string::npos) << notices[0];
        EXPECT_TRUE(driver.takeNotices().empty()) << "each failure is said once";
    }
}

} // namespace
} // namespace palisade
