#include "app/standard_adapters.h"

#include "line_driver/register_line_driver.h"
#include "serial/register_serial.h"
#include "sim/sim_bench.h"

#include <cstdlib>

namespace palisade {

namespace {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

} // namespace

void registerStandardAdapters(AdapterRegistry& registry) {
    sim::registerSimAdapters(registry);
    registerSerialAdapters(registry);
    registerLineDriverAdapters(registry);
}

bool takeAdapterArgument(int& argc, char** argv, AdapterOptions& options, std::string& error) {
    const std::string option = "--adapter";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == option) {
            if (i + 1 >= argc) {
                error = "--adapter needs a value: sim, sim:FILE, serial:PORT[,vpp=...] or linedriver:PORT.";
                return false;
            }
            options.adapterChoice = argv[++i];
        } else if (arg.rfind(option + "=", 0) == 0) {
            options.adapterChoice = arg.substr(option.size() + 1);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return true;
}

AdapterOptions adapterOptionsFromEnvironment() {
    return AdapterOptions{environmentValue("PALISADE_ADAPTER"), environmentValue("PALISADE_TRACE")};
}

} // namespace palisade
