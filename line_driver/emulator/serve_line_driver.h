#pragma once

#include "line_driver/emulator/line_driver_emulator.h"

namespace palisade::line_driver {

// palisade-bus-emulator --kind linedriver: serves the line driver with `bench` behind it, prints the
// PALISADE_ADAPTER setting to use, and runs until SIGINT, SIGTERM or SIGHUP. Returns the exit code.
int serveLineDriver(sim::SimBench& bench, LineDriverEmulatorOptions options);

} // namespace palisade::line_driver
