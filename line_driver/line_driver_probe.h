#pragma once

#include "serial/port_listing.h"

#include <string>
#include <vector>

namespace palisade::line_driver {

// What the line driver's detect sequence found on one port.
struct ProbeResult {
    enum class Outcome {
        Answered,       // a line driver answered
        NotALineDriver, // something else answered, or nothing did
        InUse,          // another program holds the port: nothing was sent
        NotOpened,      // missing, no permission, not a terminal
    };
    Outcome outcome = Outcome::NotOpened;
    bool supplyPresent = false; // for Answered: the programming supply is there
    std::string detail;         // the driver's message for anything but Answered
};

// Opens `path` as the line driver's port (9600 baud, break, timing byte, settings read back, one
// reset) and closes it again. `answerTimeoutMs` bounds the wait on a port where nothing answers.
ProbeResult probeLineDriver(const std::string& path, int answerTimeoutMs = 300);

// "answered", "not a line driver", "in use", "not opened".
const char* probeOutcomeName(ProbeResult::Outcome outcome);

} // namespace palisade::line_driver
