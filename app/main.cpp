#include "app/standard_adapters.h"
#include "app/version.h"
#include "ui/application.h"

#include <QApplication>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

const char* const kUsage =
    "Usage: palisade [--version | --help] [--adapter ADAPTER] [Qt options]\n"
    "\n"
    "Opens the window to find, read and program Vantor chips on a single-wire bus.\n"
    "\n"
    "  --adapter ADAPTER  the adapter to open, in the forms of PALISADE_ADAPTER, which it overrides\n"
    "  PALISADE_ADAPTER  sim (default), sim:FILE (a bench file), serial:PORT[,vpp=rts|dtr|none],\n"
    "                    linedriver:PORT[,baud=RATE] (a serial 1-Wire line driver adapter)\n"
    "  PALISADE_TRACE    FILE to write every bus operation to\n"
    "\n"
    "See palisade(1).\n";

// A text that did not reach its reader (a closed pipe, a full disk) is a failure.
int print(const std::string& text) {
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        std::perror("palisade: cannot write to standard output");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts, so that they work without a display (scripts, package checks).
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--version") {
            return print(std::string("palisade ") + palisade::version::kText + "\n");
        }
        if (arg == "--help" || arg == "-h") {
            return print(kUsage);
        }
    }
    auto options = palisade::adapterOptionsFromEnvironment();
    std::string error;
    if (!palisade::takeAdapterArgument(argc, argv, options, error)) {
        std::fprintf(stderr, "palisade: %s\n", error.c_str());
        return 2;
    }
    QApplication app(argc, argv);
    palisade::AdapterRegistry registry;
    palisade::registerStandardAdapters(registry);
    return palisade::ui::runPalisade(app, registry, options);
}
