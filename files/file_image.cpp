#include "files/file_image.h"

#include "device/crc8.h"
#include "device/hex_digits.h"

namespace palisade {

std::string imageAddressText(int address) {
    return "0x" + HexByteText(address);
}

std::string firstGapText(const FileImage& image) {
    int first = 0;
    while (first < kEpromSize && image.given.test(static_cast<std::size_t>(first))) {
        ++first;
    }
    if (first == kEpromSize) {
        return {};
    }
    int last = first;
    while (last + 1 < kEpromSize && !image.given.test(static_cast<std::size_t>(last + 1))) {
        ++last;
    }
    return first == last ? "address " + imageAddressText(first)
                         : "addresses " + imageAddressText(first) + " to " + imageAddressText(last);
}

} // namespace palisade
