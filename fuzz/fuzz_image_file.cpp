// libFuzzer target for the EPROM image formats: any bytes, under any name and with any format
// asked for, are an image or refused with a reason; an image written back in the format it was
// read in reads back to the same bytes and the same gaps, and a refused file gives no bytes away.
#include "files/image_formats.h"
#include "fuzz_check.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

bool sameImage(const palisade::FileImage& a, const palisade::FileImage& b) {
    if (a.given != b.given) {
        return false;
    }
    for (std::size_t i = 0; i < a.bytes.size(); ++i) {
        if (a.given.test(i) && a.bytes[i] != b.bytes[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace palisade;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::array<const char*, 7> names = {"f.epr", "f.hex", "f.txt", "f.ihx", "f.ihex", "f.bin", "f.dat"};
    std::array<std::optional<ImageFormat>, 5> asked = {std::nullopt};
    for (std::size_t i = 0; i < kImageFormats.size(); ++i) {
        asked[i + 1] = kImageFormats[i];
    }
    for (const char* name : names) {
        for (const auto& format : asked) {
            const ImageLoad load = parseImage(bytes, name, format, ImageGaps::Keep);
            if (!load.ok()) {
                check(load.error.find('\n') == std::string::npos);
                continue;
            }
            check(load.image.given.any());
            check(!format || load.format == *format);
            const ImageText text = imageFileText(load.image, load.format);
            // Only a listing or raw binary refuses an image, and only one with gaps.
            check(text.ok() || !load.image.complete());
            if (!text.ok()) {
                continue;
            }
            const ImageLoad again = parseImage(text.bytes, name, load.format, ImageGaps::Keep);
            check(again.ok());
            check(sameImage(again.image, load.image));
        }
    }
    return 0;
}
