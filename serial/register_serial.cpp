#include "serial/register_serial.h"

#include "serial/serial_adapter.h"

namespace palisade {

void registerSerialAdapters(AdapterRegistry& registry) {
    // The adapter's own waits are the line's (echo timeouts in real time); the tool's waits go
    // through the bus clock as with any adapter.
    registry.add("serial", [](const std::string& argument, Clock&) -> std::unique_ptr<Adapter> {
        return std::make_unique<serial::SerialAdapter>(serial::parseSerialSettings(argument));
    });
}

} // namespace palisade
