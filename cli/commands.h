#pragma once

#include "cli/command_results.h"
#include "cli/session.h"

#include <functional>
#include <utility>

namespace CLI {
class App;
} // namespace CLI

namespace palisade::cli {

// The command the parsed command line runs. Each file of commands adds its subcommands to CLI11,
// with options of its own, and names here what runs when one of them is parsed.
class CommandChoice {
public:
    // Fills the command's result as it goes and returns the exit code; throws Failure to stop.
    using Run = std::function<int(Session&, CommandResult&)>;

    // When `sub` is parsed, `run` is the command.
    void on(CLI::App* sub, Run run);
    // Empty when no command was given.
    const Run& chosen() const { return m_chosen; }

private:
    Run m_chosen;
};

// A command that fills a result of its own type: the result starts empty for each run.
template <class Result, class Command> CommandChoice::Run producing(Command command) {
    return [command = std::move(command)](Session& session, CommandResult& result) {
        return command(session, result.template emplace<Result>());
    };
}

// Each adds the subcommands of one subject.
void addReadWriteCommands(CLI::App& app, CommandChoice& choice); // list, read, write, verify
void addStatusCommands(CLI::App& app, CommandChoice& choice);    // status, status write, protect
void addKeyCommands(CLI::App& app, CommandChoice& choice);       // auth, program-key
void addIdRomCommands(CLI::App& app, CommandChoice& choice);     // program-id, inhibit-id
void addBatchCommand(CLI::App& app, CommandChoice& choice);      // batch
void addRecordCommands(CLI::App& app, CommandChoice& choice);    // record init, show, export
void addAdaptersCommand(CLI::App& app, CommandChoice& choice);   // adapters

} // namespace palisade::cli
