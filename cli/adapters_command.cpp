#include "cli/adapters_command.h"

#include "ds2480/ds2480_probe.h"
#include "serial/port_listing.h"

#include <memory>
#include <string>

namespace palisade::cli {

namespace {

struct AdaptersOptions {
    bool probe = false;
    std::string sysRoot = "/sys";
    std::string devRoot = "/dev";
};

std::string describe(const serial::SerialPortInfo& port) {
    std::string text = port.device;
    if (!port.driver.empty()) {
        text += "   " + port.driver;
    }
    if (port.usb()) {
        text += "   USB " + port.vendorId + ":" + port.productId;
        for (const auto* part : {&port.manufacturer, &port.product}) {
            if (!part->empty()) {
                text += " " + *part;
            }
        }
        if (!port.serialNumber.empty()) {
            text += ", serial number " + port.serialNumber;
        }
    }
    if (!port.deviceExists) {
        text += "   (no " + port.device + ")";
    }
    return text;
}

int runAdapters(Session& session, const AdaptersOptions& options) {
    const auto ports = serial::listSerialPorts(options.sysRoot, options.devRoot);
    auto listed = nlohmann::json::array();
    for (const auto& port : ports) {
        nlohmann::json entry = {{"device", port.device}, {"name", port.name}, {"driver", port.driver}};
        entry["usb"] = port.usb() ? nlohmann::json{{"vendor_id", port.vendorId},
                                                   {"product_id", port.productId},
                                                   {"manufacturer", port.manufacturer},
                                                   {"product", port.product},
                                                   {"serial_number", port.serialNumber}}
                                  : nlohmann::json(nullptr);
        std::string line = describe(port);
        if (options.probe && port.deviceExists) {
            const auto found = ds2480::probeLineDriver(port.device);
            entry["probe"] = {{"result", ds2480::probeOutcomeName(found.outcome)}};
            line += "\n    line driver: ";
            if (found.outcome == ds2480::ProbeResult::Outcome::Answered) {
                entry["probe"]["programming_supply"] = found.supplyPresent;
                line += std::string("answered (use --adapter ds2480:") + port.device +
                        "); programming supply " +
                        (found.supplyPresent ? "present" : "absent: it reads but cannot program");
            } else {
                entry["probe"]["detail"] = found.detail;
                line += ds2480::probeOutcomeName(found.outcome);
                if (found.outcome != ds2480::ProbeResult::Outcome::NotALineDriver) {
                    line += ": " + found.detail;
                }
            }
        }
        listed.push_back(entry);
        if (!session.options().json) {
            session.environment().out << line << "\n";
        }
    }
    session.json()["ports"] = listed;
    if (ports.empty()) {
        session.note("No serial ports found (a USB adapter appears as /dev/ttyUSB* or /dev/ttyACM* once "
                     "plugged in).");
    }
    return kExitDone;
}

} // namespace

void addAdaptersCommand(CLI::App& app, std::function<int(Session&)>& command) {
    auto options = std::make_shared<AdaptersOptions>();
    auto* adapters = app.add_subcommand(
        "adapters", "The serial ports of the machine, and which of them a line driver answers on");
    adapters->add_flag("--probe", options->probe,
                       "Send the line driver's detect sequence to every port not in use");
    // Where the system's descriptions are read: for tests, which build a system of their own.
    adapters->add_option("--sys-root", options->sysRoot)->group("");
    adapters->add_option("--dev-root", options->devRoot)->group("");
    adapters->callback(
        [&command, options] { command = [options](Session& s) { return runAdapters(s, *options); }; });
}

} // namespace palisade::cli
