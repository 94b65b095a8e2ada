// The adapter choice both front ends share: the kinds offered, and the window's --adapter.

#include "app/standard_adapters.h"
#include "sim/virtual_clock.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace palisade {
namespace {

// Builds a mutable argc/argv pair, as main receives it, so takeAdapterArgument can remove entries
// in place. pointers point into texts, so texts must not be resized after construction. The
// trailing nullptr keeps argv null-terminated.
struct Arguments {
    explicit Arguments(std::vector<std::string> args) : texts(std::move(args)) {
        for (auto& text : texts) {
            pointers.push_back(text.data());
        }
        pointers.push_back(nullptr);
        argc = static_cast<int>(texts.size());
    }
    // The entries that remain after the call has lowered argc.
    std::vector<std::string> left() const { return {pointers.begin(), pointers.begin() + argc}; }
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    int argc = 0;
};

TEST(WindowAdapterArgument, OverridesTheEnvironmentAndIsTakenOutOfWhatTheToolkitSees) {
    struct Case {
        std::vector<std::string> args;
        std::string choice;
        std::vector<std::string> left;
    };
    // The cases are: no flag keeps the environment's choice; "--adapter X" and "--adapter=X" both
    // work; toolkit flags around the option are kept in order; a repeated flag lets the last value
    // win.
    const std::vector<Case> cases = {
        {{"palisade"}, "serial:/dev/ttyUSB1", {"palisade"}},
        {{"palisade", "--adapter", "linedriver:/dev/ttyUSB0"}, "linedriver:/dev/ttyUSB0", {"palisade"}},
        {{"palisade", "-platform", "offscreen", "--adapter=sim:bench.json", "-style", "fusion"},
         "sim:bench.json",
         {"palisade", "-platform", "offscreen", "-style", "fusion"}},
        {{"palisade", "--adapter", "sim", "--adapter", "linedriver:"}, "linedriver:", {"palisade"}},
    };
    for (const auto& c : cases) {
        Arguments arguments(c.args);
        // The options start with an environment choice and a trace file. The trace file must come
        // through untouched.
        AdapterOptions options{"serial:/dev/ttyUSB1", "trace.log"};
        std::string error;
        ASSERT_TRUE(takeAdapterArgument(arguments.argc, arguments.pointers.data(), options, error)) << error;
        EXPECT_EQ(options.adapterChoice, c.choice);
        EXPECT_EQ(options.traceFile, "trace.log");
        EXPECT_EQ(arguments.left(), c.left);
        // After entries are removed, argv must still end with nullptr at the new argc.
        EXPECT_EQ(arguments.pointers[static_cast<std::size_t>(arguments.argc)], nullptr);
    }
    // A trailing --adapter with no value fails, and the error shows the expected form.
    Arguments missing({"palisade", "--adapter"});
    AdapterOptions options;
    std::string error;
    EXPECT_FALSE(takeAdapterArgument(missing.argc, missing.pointers.data(), options, error));
    EXPECT_NE(error.find("linedriver:PORT"), std::string::npos) << error;
}

TEST(StandardAdapters, OfferTheLineDriverBesideTheOthers) {
    AdapterRegistry registry;
    registerStandardAdapters(registry);
    sim::VirtualClock clock;
    // A port that does not exist still yields an adapter. It reports the problem through
    // lastError, lists no devices and cannot program.
    const auto adapter = registry.create("linedriver:/dev/palisade-no-such-port", clock);
    EXPECT_EQ(adapter->displayName(), "Line driver on /dev/palisade-no-such-port");
    EXPECT_TRUE(adapter->listFree().empty());
    EXPECT_NE(adapter->lastError().find("/dev/palisade-no-such-port not found"), std::string::npos)
        << adapter->lastError();
    EXPECT_FALSE(adapter->canProgram());
    try {
        // An empty port and an unknown kind both throw AdapterChoiceError. The second message
        // lists the kinds that can be chosen.
        registry.create("linedriver:", clock);
        ADD_FAILURE() << "nothing after the colon";
    } catch (const AdapterChoiceError& e) {
        EXPECT_NE(std::string(e.what()).find("linedriver:PORT[,baud="), std::string::npos) << e.what();
    }
    try {
        registry.create("nosuch", clock);
        ADD_FAILURE() << "an unknown kind";
    } catch (const AdapterChoiceError& e) {
        EXPECT_NE(std::string(e.what()).find("linedriver, serial, sim"), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace palisade
