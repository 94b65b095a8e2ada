#include "app/standard_adapters.h"
#include "cli/command_line.h"

#include <iostream>
#include <unistd.h>

int main(int argc, char** argv) {
    palisade::AdapterRegistry registry;
    palisade::registerStandardAdapters(registry);
    palisade::SteadyClock clock;
    palisade::cli::CliEnvironment environment{registry,
                                              clock,
                                              palisade::adapterOptionsFromEnvironment(),
                                              std::cout,
                                              std::cerr,
                                              std::cin,
                                              isatty(STDIN_FILENO) == 1,
                                              isatty(STDERR_FILENO) == 1};
    return palisade::cli::runCommandLine(std::vector<std::string>(argv, argv + argc), environment);
}
