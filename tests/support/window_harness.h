#pragma once

// A main window on a simulated bench, with a hookable virtual clock, a link that can be broken, a
// trace of every bus operation and fake services: what the tests of every page build on.

#include "device/bus.h"
#include "device/crc8.h"
#include "device/rom_id.h"
#include "device/trace_adapter.h"
#include "sim/sim_bench.h"
#include "support/hook_clock.h"
#include "support/link_breaker.h"
#include "support/ui_fakes.h"
#include "ui/form2.h"

#include <QCoreApplication>
#include <QString>
#include <QWidget>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace palisade::testing_support {

// A factory device whose ID has family code 0x09 and the given serial number, CRC made right.
inline sim::DeviceConfig deviceWithSerial(std::uint64_t serial, std::uint8_t family = 0x09) {
    return sim::DeviceConfig::factory(RomId::of(family, serial).bytes());
}

// The ID as the tool shows it: CRC first, family code last, every pair followed by a blank.
inline std::string shownId(const sim::IdBytes& id) {
    return RomId(id).listedText();
}

class WindowHarness {
public:
    // The window is loaded at once; the trace starts empty after loading.
    explicit WindowHarness(const std::vector<sim::DeviceConfig>& devices = {sim::DeviceConfig::factory()},
                           ui::AppPaths appPaths = {QCoreApplication::applicationFilePath(), QString()})
        : bench(clock, devices), paths(std::move(appPaths)) {
        form = std::make_unique<ui::Form2>(context());
        trace.clear();
        clock.inner.clearRecord();
    }

    ui::UiContext context() { return ui::UiContext{bus, device, fakes.services, clock, paths}; }

    template <typename Widget> Widget& find(const QString& name) {
        auto* widget = form->findChild<Widget*>(name);
        if (widget == nullptr) {
            throw std::runtime_error("no control named " + name.toStdString());
        }
        return *widget;
    }

    HookClock clock;
    sim::SimBench bench;
    // The bench's link, which a test can break in the middle of an action.
    LinkBreaker link{bench};
    TraceAdapter trace{link, clock};
    Bus bus{trace, clock};
    DeviceState device;
    FakeServices fakes;
    ui::AppPaths paths;
    std::unique_ptr<ui::Form2> form;
};

} // namespace palisade::testing_support
