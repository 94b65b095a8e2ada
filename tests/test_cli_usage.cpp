// palisade-cli's usage errors, as a script reads them: the exit code, the message with the closest
// name, and with --json a JSON document on stdout wherever --json stands. And the help of each
// command, which lists the global options.

#include "cli/suggestions.h"
#include "test_cli_support.h"

namespace palisade {
namespace {

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& arg : args) {
        text += arg + " ";
    }
    return text;
}

// Each mistake with and without --json, --json before the command and after it: exit 2, the same
// reason on stderr (with the hint to --help) and, with --json, as the document's `error`.
TEST(CliUsageErrors, EndWithExitTwoTheReasonAndWithJsonADocumentOnStdout) {
    struct Case {
        std::vector<std::string> args;
        std::string reason; // the whole of `error`
    };
    const std::vector<Case> cases = {
        {{"raed"}, "The following argument was not expected: raed; did you mean 'read'?"},
        {{"lst"}, "The following argument was not expected: lst; did you mean 'list'?"},
        {{"pro"},
         "The following argument was not expected: pro; did you mean 'protect', 'program-key' or "
         "'program-id'?"},
        {{"frobnicate"}, "The following argument was not expected: frobnicate"},
        {{"read", "--outptu", "x"},
         "The following arguments were not expected: x --outptu; did you mean '--output'?"},
        {{"--jsn", "list"}, "The following argument was not expected: --jsn; did you mean '--json'?"},
        {{"write", "image.hex", "--dry-rn"},
         "The following argument was not expected: --dry-rn; did you mean '--dry-run'?"},
        // A command's options and the global ones are both near.
        {{"read", "--devcie", "FB00000000000109"},
         "The following arguments were not expected: FB00000000000109 --devcie; did you mean '--device'?"},
        {{"status", "wrte", "00", "01"},
         "The following arguments were not expected: 01 00 wrte; did you mean 'write'?"},
        {{"read", "-o"}, "--output: 1 required FILE missing"},
        {{"list", "--trace"}, "--trace: 1 required FILE missing"},
        {{"write"}, "FILE is required"},
        {{"program-id", "--family", "09"}, "--serial is required"},
        {{"read", "--format", "png"}, "--format: png not in {epr,hex,ihex,bin}"},
        {{"protect", "6"}, "PAGE: Value 6 not in range 0 to 5"},
        {{"batch", "--image", "x.hex", "--log", "l", "--count", "abc"},
         "--count: Value abc not in range 1 to 1000000"},
        {{}, "A command is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const ChildRun text = cli(c.args);
        EXPECT_EQ(text.exitCode, 2);
        EXPECT_EQ(text.out, "");
        EXPECT_EQ(text.err, c.reason + "\nRun with --help for more information.\n");

        std::vector<std::string> before = c.args;
        before.insert(before.begin(), "--json");
        // After the first word: at the end it would be the value an option misses.
        std::vector<std::string> after = c.args;
        after.insert(after.begin() + (after.empty() ? 0 : 1), "--json");
        for (const auto& args : {before, after}) {
            const ChildRun run = cli(args);
            EXPECT_EQ(run.exitCode, 2) << joined(args);
            ASSERT_TRUE(json::accept(run.out)) << joined(args) << "\n" << run.out;
            EXPECT_EQ(json::parse(run.out), json({{"exit_code", 2}, {"error", c.reason}})) << joined(args);
            EXPECT_NE(run.err.find(c.reason), std::string::npos) << joined(args);
        }
    }
}

// A usage error found after parsing, in an option's value, is a document as well.
TEST(CliUsageErrors, AValueRefusedByTheCommandIsADocumentWithJson) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--json", "auth", "--key", "123"},
             {"--json", "status", "write", "07", "00"},
             {"--device", "XYZ", "--json", "read"},
         }) {
        SCOPED_TRACE(joined(args));
        const ChildRun run = cli(args);
        EXPECT_EQ(run.exitCode, 2);
        const json doc = json::parse(run.out);
        EXPECT_EQ(doc["exit_code"], 2);
        ASSERT_TRUE(doc["error"].is_string());
        EXPECT_NE(run.err.find(doc["error"].get<std::string>()), std::string::npos) << run.err;
    }
}

TEST(CliUsageErrors, HelpAndVersionStayTheTextAskedForAndSucceed) {
    const ChildRun help = cli({"--json", "read", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: palisade-cli read"), std::string::npos) << help.out;
    const ChildRun version = cli({"read", "--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "palisade-cli " PALISADE_VERSION "\n");
}

TEST(CliHelp, EveryCommandListsTheGlobalOptions) {
    for (const std::vector<std::string>& command : {std::vector<std::string>{"list"},
                                                    {"read"},
                                                    {"write"},
                                                    {"verify"},
                                                    {"status"},
                                                    {"status", "write"},
                                                    {"protect"},
                                                    {"auth"},
                                                    {"program-key"},
                                                    {"program-id"},
                                                    {"inhibit-id"},
                                                    {"batch"}}) {
        std::vector<std::string> args = command;
        args.push_back("--help");
        const ChildRun help = cli(args);
        SCOPED_TRACE(joined(args));
        EXPECT_EQ(help.exitCode, 0);
        const auto globals = help.out.find("\nGlobal options:\n");
        ASSERT_NE(globals, std::string::npos) << help.out;
        for (const char* option :
             {"--adapter", "--device", "--trace", "--json", "--quiet", "--yes", "--version"}) {
            EXPECT_NE(help.out.find(std::string("\n  ") + option, globals), std::string::npos) << option;
        }
    }
    // The program's own help lists them once, as its options.
    const ChildRun help = cli({"--help"});
    EXPECT_EQ(help.out.find("Global options:"), std::string::npos);
}

TEST(CliSuggestions, NameTheClosestCommandOrOptionAndNothingFarOff) {
    const std::vector<std::string> commands = {"list",       "read",       "write", "verify",
                                               "status",     "protect",    "auth",  "program-key",
                                               "program-id", "inhibit-id", "batch"};
    struct Case {
        std::string word;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"raed", {"read"}},          // two neighbours swapped: one edit
        {"reda", {"read"}},          //
        {"wirte", {"write"}},        //
        {"verfy", {"verify"}},       // one left out
        {"statuss", {"status"}},     // one too many
        {"stat", {"status"}},        // two off, but the beginning of it
        {"inhibit", {"inhibit-id"}}, //
        {"pro", {"protect", "program-key", "program-id"}},
        {"progam-id", {"program-id"}},
        {"x", {}},
        {"frobnicate", {}},
        {"", {}},
        {"auht", {"auth"}},
        {"batches", {"batch"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::closestNames(c.word, commands), c.names) << c.word;
    }
    EXPECT_EQ(cli::closestNames("--outptu", {"--output", "--format", "--help", "--json"}),
              std::vector<std::string>{"--output"});
    EXPECT_EQ(cli::didYouMean({"read"}), "did you mean 'read'?");
    EXPECT_EQ(cli::didYouMean({"a", "b", "c"}), "did you mean 'a', 'b' or 'c'?");
    EXPECT_EQ(cli::didYouMean({}), "");

    struct Distance {
        const char* a;
        const char* b;
        std::size_t distance;
    };
    for (const Distance& d :
         {Distance{"read", "read", 0}, Distance{"raed", "read", 1}, Distance{"", "list", 4},
          Distance{"ab", "ba", 1}, Distance{"kitten", "sitting", 3}, Distance{"ca", "abc", 3}}) {
        EXPECT_EQ(cli::editDistance(d.a, d.b), d.distance) << d.a << " " << d.b;
        EXPECT_EQ(cli::editDistance(d.b, d.a), d.distance) << d.b << " " << d.a;
    }
}

} // namespace
} // namespace palisade
