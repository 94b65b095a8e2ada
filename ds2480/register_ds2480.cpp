#include "ds2480/register_ds2480.h"

#include "ds2480/ds2480_adapter.h"

namespace palisade {

void registerDs2480Adapters(AdapterRegistry& registry) {
    // The driver's own waits (answers, the pulse's hold) are the line's, in real time; the tool's
    // waits go through the bus clock as with any adapter.
    registry.add(
        "ds2480",
        [](const std::string& argument, Clock&) -> std::unique_ptr<Adapter> {
            return std::make_unique<ds2480::Ds2480Adapter>(ds2480::parseDs2480Settings(argument));
        },
        "ds2480:PORT[,baud=9600|19200|57600|115200]");
}

} // namespace palisade
