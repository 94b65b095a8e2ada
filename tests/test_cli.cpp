// palisade-cli end to end: the binary run on bench files and over the bus emulator, its output,
// exit code, the bench file it leaves and the bus trace.

#include "support/child_process.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace palisade {
namespace {

using testing_support::ChildRun;

ChildRun cli(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) {
    return testing_support::runChild(PALISADE_CLI, args, environment);
}

TEST(CliUsage, VersionAndHelpGoToStdoutAndEndWithZero) {
    const ChildRun version = cli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "palisade-cli " PALISADE_VERSION "\n");
    EXPECT_EQ(version.err, "");

    const ChildRun help = cli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: palisade-cli"), std::string::npos) << help.out;
}

} // namespace
} // namespace palisade
