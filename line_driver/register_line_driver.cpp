#include "line_driver/register_line_driver.h"

#include "line_driver/line_driver_adapter.h"

namespace palisade {

void registerLineDriverAdapters(AdapterRegistry& registry) {
    // The driver's own waits (answers, the pulse's hold) are the line's, in real time; the tool's
    // waits go through the bus clock as with any adapter.
    registry.add(
        "linedriver",
        [](const std::string& argument, Clock&) -> std::unique_ptr<Adapter> {
            return std::make_unique<line_driver::LineDriverAdapter>(
                line_driver::parseLineDriverSettings(argument));
        },
        "linedriver:PORT[,baud=9600|19200|57600|115200]");
}

} // namespace palisade
