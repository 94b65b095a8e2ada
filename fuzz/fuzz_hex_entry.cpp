// libFuzzer target for the hex entry of the EPROM and status cell editors and the raw byte tool:
// a text is a byte (one to three hex digits worth at most FF) or refused, never anything between.
#include "device/hex_digits.h"
#include "fuzz_check.h"
#include "memory/hex_byte.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string typed(reinterpret_cast<const char*>(data), size);
    const auto value = palisade::ValidateHexByte(typed);
    int expected = 0;
    bool valid = !typed.empty() && typed.size() <= 3;
    for (const char c : typed) {
        const int digit = palisade::hexDigitValue(c);
        valid = valid && digit >= 0;
        expected = std::min(expected * 16 + (digit < 0 ? 0 : digit), 0x1000);
    }
    valid = valid && expected <= 0xFF;
    check(valid ? value == expected : !value.has_value());
    return 0;
}
