/*
 * Serves the line driver emulator with the bench behind it until a signal ends it, returning what
 * serveUntilSignalled returns; the banner names the port, the control socket's commands and the
 * adapter setting.
 */
#include "line_driver/emulator/serve_line_driver.h"

namespace palisade::line_driver {

int serveLineDriver(sim::SimBench& bench, LineDriverEmulatorOptions options) {
    // Read before `options` is moved into the emulator, so the banner can still tell the supply.
    const bool supply = options.supplyPresent;
    LineDriverEmulator emulator(bench, std::move(options));
    return serial::serveUntilSignalled(emulator, [&] {
        serial::ServingBanner banner;
        banner.about = "Line driver emulator: " + bench.displayName() + " on " + emulator.portPath() +
                       "\nProgramming supply: " + (supply ? "present" : "absent") + "; control socket " +
                       emulator.controlPath() + " (P/p supply on/off, S/s short on/off, U unplug)\n";
        banner.adapter = "linedriver:" + emulator.adapterArgument();
        banner.noDevice = bench.devices().empty();
        return banner;
    });
}

} // namespace palisade::line_driver
