#pragma once

#include "ds2480/emulator/ds2480_emulator.h"

namespace palisade::ds2480 {

// palisade-bus-emulator --kind ds2480: serves the line driver with `bench` behind it, prints the
// PALISADE_ADAPTER setting to use, and runs until SIGINT, SIGTERM or SIGHUP. Returns the exit code.
int serveLineDriver(sim::SimBench& bench, Ds2480EmulatorOptions options);

} // namespace palisade::ds2480
