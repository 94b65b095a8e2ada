#pragma once

// A main window on a simulated bench whose every bus operation is tagged with the device action
// that made it, and checks over the whole trace of the rule "one device action at a time": what
// the tests of that rule (the table of inputs during an action, the monkey) build on.

#include "device/bus.h"
#include "device/trace_adapter.h"
#include "sim/sim_bench.h"
#include "support/hook_clock.h"
#include "support/ui_fakes.h"
#include "ui/form2.h"

#include <QCoreApplication>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace palisade::testing_support {

// Passes every operation on to `inner` and notes, for each, the action that held the bus and
// whether a wait of the bus was running (then it came from a handler inside that wait).
class ActionTagAdapter final : public ForwardingAdapter {
public:
    struct Tag {
        std::uint64_t action = 0;
        bool insideWait = false;
        bool guarded = false;
    };

    using ForwardingAdapter::ForwardingAdapter;
    void watch(const Bus& bus) { m_bus = &bus; }

    // One tag per operation as the trace counts them: a run of bytes or bits is one per byte or bit.
    ResetResult reset() override {
        tag(1);
        return ForwardingAdapter::reset();
    }
    DriverStatus exchangeBytes(std::span<BusByte> run) override {
        tag(run.size());
        return ForwardingAdapter::exchangeBytes(run);
    }
    DriverStatus exchangeBits(std::span<BusBit> run) override {
        tag(run.size());
        return ForwardingAdapter::exchangeBits(run);
    }
    DriverStatus setProgrammingVoltage(bool on) override {
        tag(1);
        return ForwardingAdapter::setProgrammingVoltage(on);
    }

    const std::vector<Tag>& tags() const { return m_tags; }
    void clear() { m_tags.clear(); }

private:
    void tag(std::size_t count) {
        const Tag tag =
            m_bus != nullptr ? Tag{m_bus->actionNumber(), m_bus->waiting(), m_bus->busy()} : Tag{};
        m_tags.insert(m_tags.end(), count, tag);
    }

    const Bus* m_bus = nullptr;
    std::vector<Tag> m_tags;
};

class ActionWindow {
public:
    explicit ActionWindow(const std::vector<sim::DeviceConfig>& devices) : bench(clock, devices) {
        tags.watch(bus);
        form = std::make_unique<ui::Form2>(ui::UiContext{bus, device, fakes.services, clock, ui::AppPaths{}});
        form->show();
        QCoreApplication::processEvents();
        clearTrace();
    }

    void clearTrace() {
        trace.clear();
        tags.clear();
    }

    template <typename Widget> Widget& find(const QString& name) {
        auto* widget = form->findChild<Widget*>(name);
        if (widget == nullptr) {
            throw std::runtime_error("no control named " + name.toStdString());
        }
        return *widget;
    }

    // Everything the trace shows against the rule, one line each; empty when it held:
    // - no programming pulse longer than 0.08 s, on the trace and on any device;
    // - nothing sent while the programming voltage is on;
    // - every operation inside a device action, none from a handler inside a running wait;
    // - within each action, every selection (reset, then Skip ROM or Match ROM and its ID) alike.
    std::vector<std::string> violations() const {
        std::vector<std::string> found;
        const auto& entries = trace.entries();
        const auto& tagged = tags.tags();
        if (entries.size() != tagged.size()) {
            found.push_back("trace and tags differ in length");
            return found;
        }
        bool vppOn = false;
        double vppSince = 0.0;
        std::map<std::uint64_t, std::set<std::string>> selections;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const TraceEntry& entry = entries[i];
            std::ostringstream where;
            where << "entry " << i << " (" << formatTraceEntry(entry) << ", action " << tagged[i].action
                  << "): ";
            if (!tagged[i].guarded) {
                found.push_back(where.str() + "outside any device action");
            }
            if (tagged[i].insideWait) {
                found.push_back(where.str() + "sent by a handler inside a running wait");
            }
            if (entry.op == TraceEntry::Op::Vpp) {
                if (entry.value != 0 && !vppOn) {
                    vppSince = entry.time;
                } else if (entry.value == 0 && vppOn && entry.time - vppSince > 0.08) {
                    found.push_back(where.str() + "pulse of " + std::to_string(entry.time - vppSince) + " s");
                }
                vppOn = entry.value != 0;
                continue;
            }
            if (vppOn) {
                found.push_back(where.str() + "sent under the programming voltage");
            }
            if (entry.op == TraceEntry::Op::Reset && i + 1 < entries.size() &&
                entries[i + 1].op == TraceEntry::Op::Write) {
                std::string selection;
                if (entries[i + 1].value == 0xCC) {
                    selection = "skip";
                } else if (entries[i + 1].value == 0x55) {
                    selection = "match";
                    for (std::size_t k = i + 2; k < i + 10 && k < entries.size(); ++k) {
                        selection += " " + std::to_string(entries[k].value);
                    }
                }
                if (!selection.empty()) {
                    selections[tagged[i].action].insert(selection);
                }
            }
        }
        if (vppOn) {
            found.push_back("the programming voltage was left on");
        }
        for (const auto& [action, kinds] : selections) {
            if (kinds.size() > 1) {
                found.push_back("action " + std::to_string(action) + " selected devices in " +
                                std::to_string(kinds.size()) + " different ways");
            }
        }
        for (const auto& device : bench.devices()) {
            if (device->longestPulse() > 0.08) {
                found.push_back("a device saw a pulse of " + std::to_string(device->longestPulse()) + " s");
            }
        }
        return found;
    }

    HookClock clock;
    sim::SimBench bench;
    TraceAdapter trace{bench, clock};
    ActionTagAdapter tags{trace};
    Bus bus{tags, clock};
    DeviceState device;
    FakeServices fakes;
    std::unique_ptr<ui::Form2> form;
};

} // namespace palisade::testing_support
