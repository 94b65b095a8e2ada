#include "ui/no_adapter.h"

namespace palisade::ui {

namespace {
constexpr std::int16_t kFailed = -1;
} // namespace

void NoAdapter::AdapterListFree(std::int32_t, std::int32_t& count, std::string& names) {
    count = 0;
    names.clear();
}

std::int16_t NoAdapter::AdapterOpen(const std::string&) {
    return kFailed;
}

// An idle line: no presence, every slot reads 1.
std::int16_t NoAdapter::AdapterRead(std::int32_t, std::int16_t mode, std::int16_t& value) {
    value = mode == kModeReset ? 0 : (mode == kModeByte ? 0xFF : kBitOne);
    return kFailed;
}

std::int16_t NoAdapter::AdapterWrite(std::int32_t, std::int16_t, std::int16_t) {
    return kFailed;
}

std::int16_t NoAdapter::AdapterPulse(std::int32_t, std::int16_t, std::int16_t&, std::int16_t&) {
    return kFailed;
}

} // namespace palisade::ui
