#pragma once

#include "device/adapter.h"
#include "device/bus.h"
#include "device/forwarding_adapter.h"
#include "device/trace_adapter.h"
#include "memory/eprom.h"
#include "sim/sim_bench.h"
#include "sim/virtual_clock.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace palisade::eprom_testing {

// Passes everything to the bench and lets a test act right after a chosen operation, e.g. corrupt
// the data CRC of the third block once the second block's pulse has ended.
class HookAdapter final : public ForwardingAdapter {
public:
    using ForwardingAdapter::ForwardingAdapter;

    // Called after each operation with the op and its value (each byte of a run in turn, once the
    // run is over); may be replaced at any time.
    std::function<void(TraceEntry::Op, int)> after;
    bool programmingPossible = true;

    ResetResult reset() override {
        const auto result = ForwardingAdapter::reset();
        notify(TraceEntry::Op::Reset, result == ResetResult::Presence ? TraceEntry::kPresence : TraceEntry::kNoPresence);
        return result;
    }
    DriverStatus exchangeBytes(std::span<BusByte> run) override {
        const auto status = ForwardingAdapter::exchangeBytes(run);
        for (const auto& byte : run) {
            notify(byte.kind == BusByte::Kind::Read ? TraceEntry::Op::Read : TraceEntry::Op::Write,
                   byte.value);
        }
        return status;
    }
    DriverStatus exchangeBits(std::span<BusBit> run) override {
        const auto status = ForwardingAdapter::exchangeBits(run);
        for (const auto& bit : run) {
            notify(bit.kind == BusBit::Kind::Read ? TraceEntry::Op::ReadBit : TraceEntry::Op::WriteBit,
                   bit.value);
        }
        return status;
    }
    DriverStatus setProgrammingVoltage(bool on) override {
        const auto status = ForwardingAdapter::setProgrammingVoltage(on);
        notify(TraceEntry::Op::Vpp, on ? 1 : 0);
        return status;
    }
    bool canProgram() const override { return programmingPossible && ForwardingAdapter::canProgram(); }

private:
    void notify(TraceEntry::Op op, int value) {
        if (after) {
            after(op, value);
        }
    }
};

// A known image in which neighbouring addresses, pages and blocks all differ.
inline EpromImage knownImage() {
    EpromImage image{};
    for (std::size_t a = 0; a < image.size(); ++a) {
        image[a] = static_cast<std::uint8_t>((a * 37 + 11) & 0xFF);
    }
    return image;
}

// One factory chip on the simulated bench, behind the tool's bus, with the bus trace recorded on
// a virtual clock.
class EpromBench : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(OpenFirstFreeDevice(bus));
        trace.clear();
        clock.clearRecord();
    }

    sim::SimDevice& chip() { return bench.device(0); }
    std::array<std::uint8_t, kEpromSize>& chipEprom() { return chip().memory().eprom; }

    // Runs `action` once the `count`-th operation `op` with `value` has gone over the bus.
    void afterNth(TraceEntry::Op op, int value, int count, std::function<void()> action) {
        hook.after = [=, seen = 0](TraceEntry::Op o, int v) mutable {
            if (o == op && v == value && ++seen == count) {
                action();
            }
        };
    }

    std::vector<std::string> ops() const { return trace.ops(); }
    std::vector<std::string> timedOps() const {
        std::vector<std::string> lines;
        for (const auto& e : trace.entries()) {
            lines.push_back(formatTraceEntry(e));
        }
        return lines;
    }
    // The function command and address low byte of every transaction, as "0F 10": the two bytes
    // that follow a reset and Skip ROM when no other selection follows.
    std::vector<std::string> commands() const {
        const auto all = ops();
        std::vector<std::string> found;
        for (std::size_t i = 1; i + 2 < all.size(); ++i) {
            if (all[i - 1].starts_with("reset") && all[i] == "write CC" && all[i + 1].starts_with("write") &&
                all[i + 2].starts_with("write")) {
                found.push_back(all[i + 1].substr(6) + " " + all[i + 2].substr(6));
            }
        }
        return found;
    }
    std::size_t count(const std::string& op) const {
        const auto all = ops();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), op));
    }

    sim::VirtualClock clock;
    sim::SimBench bench{clock};
    HookAdapter hook{bench};
    TraceAdapter trace{hook, clock};
    Bus bus{trace, clock};
    DeviceState device;
};

} // namespace palisade::eprom_testing
