#pragma once

#include "device/adapter_registry.h"

namespace palisade {

// Adds the kind "linedriver": PALISADE_ADAPTER=linedriver:PORT[,baud=RATE]
// (line_driver/line_driver_settings.h), the serial 1-Wire line driver's adapters. A malformed setting throws
// AdapterChoiceError when the adapter is created; a port that does not open or answer is reported by open()
// and lastError().
void registerLineDriverAdapters(AdapterRegistry& registry);

} // namespace palisade
