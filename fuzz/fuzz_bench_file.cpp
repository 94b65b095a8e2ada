// libFuzzer target for the bench-file reader and the locator that names a field's line: any input
// either loads or is refused with "<file>:<line>: <reason>", and what loads writes back to a file
// that loads to the same devices, line and chips done.
#include "fuzz_check.h"
#include "sim/bench_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

const std::string kName = "fuzz.json";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    palisade::sim::BenchFileContents contents;
    try {
        contents = palisade::sim::parseBenchFile(text, kName);
    } catch (const palisade::sim::BenchFileError& error) {
        const std::string what = error.what();
        check(!error.problem().empty());
        // The line is one of the text's lines (a text without a final line end has one more).
        const std::size_t lines = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        check(error.line() >= 1 && error.line() <= lines);
        check(what.rfind(kName + ":" + std::to_string(error.line()) + ": ", 0) == 0);
        return 0;
    }
    for (const auto& warning : contents.warnings) {
        check(warning.rfind(kName + ":", 0) == 0);
    }
    const std::string written = palisade::sim::formatBenchFile(contents);
    const auto reread = palisade::sim::parseBenchFile(written, kName);
    auto same = [](const palisade::sim::BenchFileDevice& a, const palisade::sim::BenchFileDevice& b) {
        check(a.config.memory == b.config.memory);
        check(a.config.faults == b.config.faults);
        check(a.config.authSeconds == b.config.authSeconds);
        check(a.longestPulse == b.longestPulse);
        check(a.overstressedPulses == b.overstressedPulses);
    };
    check(reread.devices.size() == contents.devices.size());
    for (std::size_t i = 0; i < contents.devices.size(); ++i) {
        same(reread.devices[i], contents.devices[i]);
    }
    check(reread.line.has_value() == contents.line.has_value());
    if (contents.line) {
        check(reread.line->line.chips == contents.line->line.chips);
        check(reread.line->line.placeSeconds == contents.line->line.placeSeconds);
        check(reread.line->line.takeAwaySeconds == contents.line->line.takeAwaySeconds);
        check(reread.line->line.device.memory == contents.line->line.device.memory);
        check(reread.line->placed == contents.line->placed);
        check(reread.line->onBus.has_value() == contents.line->onBus.has_value());
        if (contents.line->onBus) {
            same(*reread.line->onBus, *contents.line->onBus);
        }
    }
    check(reread.done.size() == contents.done.size());
    for (std::size_t i = 0; i < contents.done.size(); ++i) {
        same(reread.done[i], contents.done[i]);
    }
    check(reread.warnings.size() == contents.warnings.size());
    return 0;
}
