#include "cli/commands.h"
#include "line_driver/line_driver_probe.h"
#include "serial/port_listing.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

namespace palisade::cli {

namespace {

struct AdaptersOptions {
    bool probe = false;
    std::string sysRoot = "/sys";
    std::string devRoot = "/dev";
};

int runAdapters(Session& session, const AdaptersOptions& options, AdaptersResult& result) {
    const auto ports = serial::listSerialPorts(options.sysRoot, options.devRoot);
    for (const auto& port : ports) {
        AdapterPort listed;
        listed.device = port.device;
        listed.name = port.name;
        listed.driver = port.driver;
        listed.usb = port.usb();
        listed.vendorId = port.vendorId;
        listed.productId = port.productId;
        listed.manufacturer = port.manufacturer;
        listed.product = port.product;
        listed.serialNumber = port.serialNumber;
        listed.deviceExists = port.deviceExists;
        if (options.probe && port.deviceExists) {
            const auto found = line_driver::probeLineDriver(port.device);
            listed.probe = line_driver::probeOutcomeName(found.outcome);
            listed.answered = found.outcome == line_driver::ProbeResult::Outcome::Answered;
            listed.supplyPresent = found.supplyPresent;
            if (!listed.answered) {
                listed.probeDetail = found.detail;
            }
        }
        result.ports.push_back(std::move(listed));
    }
    if (ports.empty()) {
        session.note("No serial ports found (a USB adapter appears as /dev/ttyUSB* or /dev/ttyACM* once "
                     "plugged in).");
    }
    return kExitDone;
}

} // namespace

void addAdaptersCommand(CLI::App& app, CommandChoice& choice) {
    auto options = std::make_shared<AdaptersOptions>();
    auto* adapters = app.add_subcommand(
        "adapters", "The serial ports of the machine, and which of them a line driver answers on");
    adapters->add_flag("--probe", options->probe,
                       "Send the line driver's detect sequence to every port not in use");
    // Where the system's descriptions are read: for tests, which build a system of their own.
    adapters->add_option("--sys-root", options->sysRoot)->group("");
    adapters->add_option("--dev-root", options->devRoot)->group("");
    choice.on(adapters, producing<AdaptersResult>([options](Session& s, AdaptersResult& r) {
                  return runAdapters(s, *options, r);
              }));
}

} // namespace palisade::cli
