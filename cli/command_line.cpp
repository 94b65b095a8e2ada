#include "cli/command_line.h"

#include "app/version.h"
#include "cli/commands.h"
#include "cli/result_printers.h"
#include "cli/session.h"
#include "cli/suggestions.h"
#include "device/bus.h"
#include "device/device_texts.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <ostream>

namespace palisade::cli {

void CommandChoice::on(CLI::App* sub, Run run) {
    sub->callback([this, run = std::move(run)] { m_chosen = run; });
}

namespace {

constexpr char kProgramName[] = "palisade-cli";

std::string versionLine() {
    return std::string(kProgramName) + " " + version::kText;
}

const CLI::App* rootOf(const CLI::App* app) {
    while (app->get_parent() != nullptr) {
        app = app->get_parent();
    }
    return app;
}

// A command's help lists the global options as well: they may stand after the command.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const override {
        const CLI::App* root = rootOf(app);
        if (root == app) {
            return CLI::Formatter::make_subcommands(app, mode);
        }
        const auto globals = root->get_options([root](const CLI::Option* option) {
            return option->nonpositional() && option != root->get_help_ptr();
        });
        return make_group("Global options", false, globals) + CLI::Formatter::make_subcommands(app, mode);
    }
};

std::vector<std::string> longOptionNames(const CLI::App* app) {
    std::vector<std::string> names;
    for (; app != nullptr; app = app->get_parent()) {
        for (const CLI::Option* option : app->get_options()) {
            for (const auto& name : option->get_lnames()) {
                names.push_back("--" + name);
            }
        }
    }
    return names;
}

// "; did you mean 'read'?" for the words CLI11 did not expect, or nothing when none is close to
// a command or an option of the command that was parsed.
std::string suggestionFor(const CLI::App& app, const std::vector<std::string>& args) {
    const CLI::App* parsed = &app;
    for (auto subs = parsed->get_subcommands(); !subs.empty(); subs = parsed->get_subcommands()) {
        parsed = subs.front();
    }
    const std::vector<std::string> unexpected = app.remaining(true);
    std::vector<std::pair<std::string, std::vector<std::string>>> found;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (std::find(unexpected.begin(), unexpected.end(), arg) == unexpected.end()) {
            continue;
        }
        std::vector<std::string> names;
        if (arg.rfind("--", 0) == 0) {
            names = closestNames(arg.substr(0, arg.find('=')), longOptionNames(parsed));
        } else if (arg.rfind('-', 0) != 0) {
            std::vector<std::string> commands;
            for (const CLI::App* sub : parsed->get_subcommands({})) {
                commands.push_back(sub->get_name());
            }
            names = closestNames(arg, commands);
        }
        if (!names.empty()) {
            found.emplace_back(arg, names);
        }
    }
    if (found.size() == 1) {
        return "; " + didYouMean(found.front().second);
    }
    std::string text;
    for (const auto& [word, names] : found) {
        text += "; for '" + word + "', " + didYouMean(names);
    }
    return text;
}

RunReport usageFailure(std::string reason) {
    RunReport report;
    report.exitCode = kExitUsage;
    report.error = std::move(reason);
    report.voice = ErrorVoice::Usage;
    return report;
}

// Runs the chosen command and turns however it ended into the run's report.
RunReport runCommand(const CommandChoice::Run& command, CliEnvironment& environment,
                     const GlobalOptions& global) {
    RunReport report;
    Session session(environment, global);
    try {
        session.checkDeviceOption();
        report.exitCode = command(session, report.result);
        if (report.exitCode != kExitDone) {
            const auto verdict = verdictOf(report.result);
            report.error = verdict
                               ? verdict->text
                               : "The command ended with exit code " + std::to_string(report.exitCode) + ".";
            report.voice = verdict ? verdict->voice : ErrorVoice::Stderr;
        }
    } catch (const Failure& failure) {
        report.exitCode = failure.code();
        report.error = failure.what();
    } catch (const TransportFailure& failure) {
        // The adapter's notice, passed on below, says what happened to the link.
        report.exitCode = kExitAdapterFailed;
        report.error = failure.what();
        report.voice = ErrorVoice::AlreadySaid;
    } catch (const std::exception& error) {
        // Not a failure the command knows (a driver's own exception, memory running out): said as
        // the window says it, with the voltage off, never a crash that leaves the chip in doubt.
        try {
            session.finishPulse();
        } catch (...) {
            // The message still says that the command did not finish.
        }
        report.exitCode = kExitDeviceFailed;
        report.error = device_text::escapedFailureText(error.what());
    }
    session.passNotices();
    report.adapter = session.adapterName();
    report.device = session.deviceId();
    report.notices = session.notices();
    return report;
}

} // namespace

int runCommandLine(const std::vector<std::string>& args, CliEnvironment& environment) {
    const CommandLineRun run = runToReport(args, environment);
    printReport(run.report, {environment.out, environment.err, run.quiet, run.json});
    return run.report.exitCode;
}

CommandLineRun runToReport(const std::vector<std::string>& args, CliEnvironment& environment) {
    CLI::App app{"Reads, verifies and programs Vantor chips on a single-wire bus.", kProgramName};
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_version_flag("--version", versionLine(), "Print the version and exit");
    // At most one command; none is reported after parsing, so that an unknown word is named as such.
    app.require_subcommand(0, 1);
    app.fallthrough();

    GlobalOptions global;
    app.add_option("--adapter", global.adapter,
                   "Adapter: sim, sim:FILE, serial:PORT[,vpp=...], linedriver:PORT (default: "
                   "PALISADE_ADAPTER, else sim)");
    app.add_option("--device", global.device,
                   "Device ID, 16 hex digits as the window shows it (Match ROM); default: the lone device")
        ->type_name("ID");
    app.add_option("--trace", global.trace, "Write the bus trace to FILE (default: PALISADE_TRACE)")
        ->type_name("FILE");
    app.add_flag("--json", global.json, "One JSON document on stdout instead of text");
    app.add_flag("--quiet", global.quiet, "No text on stdout beyond the data asked for, no progress");
    app.add_flag("--yes", global.yes, "Confirm programming without a question");

    CommandChoice choice;
    addReadWriteCommands(app, choice);
    addStatusCommands(app, choice);
    addKeyCommands(app, choice);
    addIdRomCommands(app, choice);
    addBatchCommand(app, choice);
    addRecordCommands(app, choice);
    addAdaptersCommand(app, choice);

    std::vector<const char*> argv;
    argv.reserve(args.size());
    for (const auto& arg : args) {
        argv.push_back(arg.c_str());
    }
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            // --help or --version: the text asked for.
            app.exit(error, environment.out, environment.err);
            return {};
        }
        // Parsing stopped before --json could be seen for certain; a script asked for JSON all the same.
        const bool json = args.size() > 1 && std::find(args.begin() + 1, args.end(), "--json") != args.end();
        std::string reason = error.what();
        if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
            reason += suggestionFor(app, args);
        }
        return {usageFailure(reason), json, false};
    }
    if (!choice.chosen()) {
        return {usageFailure("A command is required"), global.json, global.quiet};
    }
    return {runCommand(choice.chosen(), environment, global), global.json, global.quiet};
}

} // namespace palisade::cli
