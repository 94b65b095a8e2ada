#include "cli/command_line.h"

#include "app/version.h"

#include <CLI/CLI.hpp>
#include <ostream>

namespace palisade::cli {

namespace {

constexpr char kProgramName[] = "palisade-cli";

std::string versionLine() {
    return std::string(kProgramName) + " " + version::kText;
}

} // namespace

int runCommandLine(const std::vector<std::string>& args, CliEnvironment& environment) {
    CLI::App app{"Reads, verifies and programs Vantor chips on a single-wire bus.", kProgramName};
    app.set_version_flag("--version", versionLine(), "Print the version and exit");
    std::vector<const char*> argv;
    argv.reserve(args.size());
    for (const auto& arg : args) {
        argv.push_back(arg.c_str());
    }
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error, environment.out, environment.err);
        return code == 0 ? kExitDone : kExitUsage;
    }
    return kExitDone;
}

} // namespace palisade::cli
