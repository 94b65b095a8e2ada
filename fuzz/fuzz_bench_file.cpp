// libFuzzer target for the bench-file reader and the locator that names a field's line: any input
// either loads or is refused with "<file>:<line>: <reason>", and what loads writes back to a file
// that loads to the same devices.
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
    const std::string written = palisade::sim::formatBenchFile(contents.devices);
    const auto reread = palisade::sim::parseBenchFile(written, kName);
    check(reread.devices.size() == contents.devices.size());
    for (std::size_t i = 0; i < contents.devices.size(); ++i) {
        check(reread.devices[i].config.memory == contents.devices[i].config.memory);
        check(reread.devices[i].config.faults == contents.devices[i].config.faults);
        check(reread.devices[i].config.authSeconds == contents.devices[i].config.authSeconds);
    }
    check(reread.warnings.size() == contents.warnings.size());
    return 0;
}
