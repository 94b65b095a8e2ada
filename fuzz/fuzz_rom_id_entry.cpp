// libFuzzer target for the ID typed on the ROM CMD page: every text selects some ID, the kept text
// is the typed one without blanks, and each byte is what its two characters read as.
#include "device/hex_digits.h"
#include "device/rom_id.h"
#include "fuzz_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string typed(reinterpret_cast<const char*>(data), size);
    const palisade::RomIdEntry entry = palisade::parseRomIdEntry(typed);
    check(entry.text.find(' ') == std::string::npos);
    check(entry.text.size() + static_cast<std::size_t>(std::count(typed.begin(), typed.end(), ' ')) ==
          typed.size());
    const auto displayOrder = entry.id.displayOrder();
    for (std::size_t i = 1; i <= 8; ++i) {
        const int value = displayOrder[i - 1];
        const std::size_t at = 2 * (i - 1);
        const int high = at < entry.text.size() ? palisade::hexDigitValue(entry.text[at]) : -1;
        const int low = at + 1 < entry.text.size() ? palisade::hexDigitValue(entry.text[at + 1]) : -1;
        const int expected = high < 0 ? 0 : (low < 0 ? high : high * 16 + low);
        check(value == expected);
    }
    // Sixteen digits and nothing else is an ID as the command line takes one, and reads the same.
    if (const auto id = palisade::RomId::parse(typed)) {
        check(entry.text.size() >= 16);
        check(palisade::RomId::parse(id->digits()) == id && palisade::RomId::parse(id->text()) == id);
    }
    return 0;
}
