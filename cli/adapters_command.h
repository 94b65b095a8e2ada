#pragma once

#include "cli/session.h"

#include <CLI/CLI.hpp>
#include <functional>

namespace palisade::cli {

// Adds "adapters": the serial ports of the machine with what the system knows of each, and with
// --probe which of them a line driver answers on. Sets `command` when it is the one given.
void addAdaptersCommand(CLI::App& app, std::function<int(Session&)>& command);

} // namespace palisade::cli
