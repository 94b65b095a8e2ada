#pragma once

#include "device/adapter_registry.h"

namespace palisade {

// Adds the kind "serial": PALISADE_ADAPTER=serial:PORT[,vpp=rts|dtr|none|sidechannel:SOCKET]
// (serial/serial_settings.h). A malformed setting throws AdapterChoiceError when the adapter is
// created; a port that cannot be opened is reported by open() and lastError().
void registerSerialAdapters(AdapterRegistry& registry);

} // namespace palisade
