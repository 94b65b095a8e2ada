#pragma once

#include "device/adapter_registry.h"

namespace palisade {

// The adapter kinds this build offers: the simulated bench ("sim", "sim:FILE"), the bus master
// on a serial port ("serial:PORT[,...]") and the serial line driver's adapters ("ds2480:PORT[,...]").
// The window and the command line offer the same ones.
void registerStandardAdapters(AdapterRegistry& registry);

// PALISADE_ADAPTER and PALISADE_TRACE as set in the environment (empty when unset).
AdapterOptions adapterOptionsFromEnvironment();

} // namespace palisade
