// Failures after start-up that no CRC shows: the serial link lost in the middle of a page read,
// and the bus trace that cannot be opened or written. Each is checked for what the user is told
// (once) and for what is kept: the trace up to the failure, the voltage off.

#include "device/bus.h"
#include "device/trace_adapter.h"
#include "memory/eprom.h"
#include "serial/serial_adapter.h"
#include "sim/sim_bench.h"
#include "sim/virtual_clock.h"
#include "test_serial_fake_port.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace palisade {
namespace {

using serial::PortResult;
using Code = PortResult::Code;

const std::string kPort = "/dev/ttyUSB0";

TEST(SerialLinkFailure, StopsThePageReadAtOnceAndIsSaidOnceWithThePortAndTheReason) {
    struct Case {
        std::string name;
        std::string failing; // the fake port call that fails, or "" for a shorted bus at the reset
        PortResult failure;
        std::string says;
        std::string lastOp; // what the trace ends with
        std::size_t writes; // to the port: the failing one, nothing after it
    };
    const std::vector<Case> cases = {
        {"unplugged",
         "write",
         {Code::Gone, "write: Input/output error"},
         "the port was unplugged",
         "write CC",
         1},
        {"silent line",
         "read",
         {Code::Timeout, "no answer in time"},
         "no echo from the bus master",
         "write CC",
         1},
        {"shorted bus", "", {}, "the bus is shorted", "reset shorted", 1},
    };
    for (const auto& c : cases) {
        sim::VirtualClock clock;
        auto port = std::make_unique<serial::testing_support::FakeSerialPort>();
        auto* fake = port.get();
        serial::SerialSettings settings;
        settings.port = kPort;
        serial::SerialAdapter adapter(settings, std::move(port));
        ASSERT_EQ(adapter.open(kPort), DriverStatus::Ok);
        TraceAdapter trace(adapter, clock);
        Bus bus(trace, clock);
        DeviceState device;
        bus.setOpen(true);
        if (c.failing.empty()) {
            fake->resetEcho = 0x00;
        } else {
            // The reset goes through; Skip ROM after it fails.
            fake->resetEcho = 0xE0;
            bus.BusReset();
            trace.clear();
            fake->failNext[c.failing] = c.failure;
        }
        const auto mark = fake->log.size();
        if (c.failing.empty()) {
            EXPECT_THROW(ReadPage(bus, device, 0x00), TransportFailure) << c.name;
        } else {
            EXPECT_THROW(bus.SendSkipRom(), TransportFailure) << c.name;
        }
        const auto notices = trace.takeNotices();
        ASSERT_EQ(notices.size(), 1u) << c.name;
        EXPECT_NE(notices[0].find("Serial port " + kPort + ": " + c.says), std::string::npos) << notices[0];
        EXPECT_TRUE(trace.takeNotices().empty()) << c.name << ": said once";
        // The transaction stopped at the failing operation: the trace ends there.
        ASSERT_FALSE(trace.ops().empty()) << c.name;
        EXPECT_EQ(trace.ops().back(), c.lastOp) << c.name;
        EXPECT_FALSE(adapter.vppOn()) << c.name;
        EXPECT_FALSE(fake->rts) << c.name;
        std::size_t writes = 0;
        for (auto i = mark; i < fake->log.size(); ++i) {
            writes += fake->log[i].rfind("write", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(writes, c.writes) << c.name;
    }
}

TEST(TraceFile, AnOpenFailureNamesTheSystemsReason) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("palisade-trace-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        std::filesystem::path path;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {dir / "no folder" / "trace.txt", "No such file or directory"},
        {dir, "Is a directory"},
    };
    for (const auto& c : cases) {
        std::ofstream stream;
        const auto message = openTraceFile(c.path.string(), stream);
        EXPECT_EQ(message, "Cannot write the bus trace to " + c.path.string() + ": " + c.reason + ".");
    }
    std::ofstream stream;
    EXPECT_EQ(openTraceFile((dir / "trace.txt").string(), stream), "");
    std::filesystem::remove_all(dir);
}

TEST(TraceFile, AWriteFailureIsSaidOnceWithTheAdaptersNoticesAndTheToolGoesOn) {
    sim::VirtualClock clock;
    sim::SimBench bench(clock);
    std::ofstream full;
    ASSERT_EQ(openTraceFile("/dev/full", full), "");
    TraceAdapter trace(bench, clock, &full, "/dev/full");
    Bus bus(trace, clock);
    DeviceState device;
    bus.setOpen(true);
    EXPECT_TRUE(trace.sinkWorking());

    EXPECT_EQ(ReadPage(bus, device, 0x00).outcome, Outcome::Ok) << "the bus goes on";
    EXPECT_FALSE(trace.sinkWorking());
    auto notices = trace.takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("The bus trace could not be written to /dev/full (No space left on device)"),
              std::string::npos)
        << notices[0];
    EXPECT_NE(notices[0].find("\"0.000000 reset 1\""), std::string::npos) << "names the first line lost";

    // Later operations are still recorded in memory, and nothing more is said.
    const auto before = trace.entries().size();
    EXPECT_EQ(ReadPage(bus, device, 0x20).outcome, Outcome::Ok);
    EXPECT_GT(trace.entries().size(), before);
    EXPECT_TRUE(trace.takeNotices().empty());
}

// An adapter with a notice of its own: the trace hands out its own first, then the adapter's.
class NoticingBench final : public ForwardingAdapter {
public:
    using ForwardingAdapter::ForwardingAdapter;
    std::vector<std::string> takeNotices() override { return std::exchange(pending, {}); }
    std::vector<std::string> pending{"The bench file was not updated."};
};

TEST(TraceFile, HandsOutItsOwnNoticeAndTheAdaptersTogether) {
    sim::VirtualClock clock;
    sim::SimBench bench(clock);
    NoticingBench noticing(bench);
    std::ofstream full;
    ASSERT_EQ(openTraceFile("/dev/full", full), "");
    TraceAdapter trace(noticing, clock, &full, "/dev/full");
    Bus bus(trace, clock);
    bus.setOpen(true);
    bus.BusReset();
    const auto notices = trace.takeNotices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].rfind("The bus trace could not be written", 0), 0u) << notices[0];
    EXPECT_EQ(notices[1], "The bench file was not updated.");
    EXPECT_TRUE(trace.takeNotices().empty());
}

TEST(TraceFile, WritesOneLinePerOperationWhileTheStreamWorks) {
    sim::VirtualClock clock;
    sim::SimBench bench(clock);
    std::ostringstream sink;
    TraceAdapter trace(bench, clock, &sink, "memory");
    Bus bus(trace, clock);
    bus.setOpen(true);
    bus.ReadRomId();
    const std::string text = sink.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
    EXPECT_TRUE(trace.takeNotices().empty());
}

} // namespace
} // namespace palisade
