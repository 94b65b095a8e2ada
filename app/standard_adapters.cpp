#include "app/standard_adapters.h"

#include "ds2480/register_ds2480.h"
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
    registerDs2480Adapters(registry);
}

AdapterOptions adapterOptionsFromEnvironment() {
    return AdapterOptions{environmentValue("PALISADE_ADAPTER"), environmentValue("PALISADE_TRACE")};
}

} // namespace palisade
