#pragma once

#include "device/adapter_registry.h"

#include <string>

namespace palisade {

// The adapter kinds this build offers: the simulated bench ("sim", "sim:FILE"), the bus master
// on a serial port ("serial:PORT[,...]") and the serial line driver's adapters ("linedriver:PORT[,...]").
// The window and the command line offer the same ones.
void registerStandardAdapters(AdapterRegistry& registry);

// PALISADE_ADAPTER and PALISADE_TRACE as set in the environment (empty when unset).
AdapterOptions adapterOptionsFromEnvironment();

// Takes "--adapter ADAPTER" (or "--adapter=ADAPTER") out of the window's arguments, so that the
// toolkit never sees it: the choice overrides PALISADE_ADAPTER in `options`. False, with `error`
// for the user, when the option has no value.
bool takeAdapterArgument(int& argc, char** argv, AdapterOptions& options, std::string& error);

} // namespace palisade
