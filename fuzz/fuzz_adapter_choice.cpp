// libFuzzer target for the adapter choice (PALISADE_ADAPTER, --adapter): "sim", "sim:FILE",
// "serial:PORT[,option]". A choice is taken apart and its serial settings read without opening
// anything; bad input gives a message, never a crash, and good serial settings format back to
// settings that read the same.
#include "device/adapter_registry.h"
#include "device/no_adapter.h"
#include "fuzz_check.h"
#include "serial/serial_settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

class NoClock final : public palisade::Clock {
public:
    double now() override { return 0.0; }
    void waitUntil(double) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string choice(reinterpret_cast<const char*>(data), size);
    palisade::AdapterRegistry registry;
    std::string simArgument = "-";
    registry.add(
        "sim",
        [&](const std::string& argument, palisade::Clock&) {
            simArgument = argument;
            return std::make_unique<palisade::NoAdapter>();
        },
        "\"sim\" or \"sim:FILE\"");
    registry.add("serial", [](const std::string& argument, palisade::Clock&) {
        const auto settings = palisade::serial::parseSerialSettings(argument);
        check(!settings.port.empty());
        check(palisade::serial::parseSerialSettings(palisade::serial::formatSerialSettings(settings)) ==
              settings);
        return std::make_unique<palisade::NoAdapter>();
    });
    NoClock clock;
    try {
        check(registry.create(choice, clock) != nullptr);
        // "sim:" alone is refused; "sim" and "" are the default bench.
        check(simArgument == "-" || !simArgument.empty() || choice.find(':') == std::string::npos);
    } catch (const palisade::AdapterChoiceError& error) {
        check(std::string(error.what()).size() > 10);
    }
    return 0;
}
