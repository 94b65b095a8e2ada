#include "cli/command_line.h"

#include "app/version.h"
#include "cli/adapters_command.h"
#include "cli/commands.h"
#include "cli/session.h"
#include "device/bus.h"
#include "device/device_texts.h"

#include <CLI/CLI.hpp>
#include <ostream>

namespace palisade::cli {

namespace {

constexpr char kProgramName[] = "palisade-cli";

std::string versionLine() {
    return std::string(kProgramName) + " " + version::kText;
}

// CLI11 ends a run it parsed with an exception; this maps it to the exit codes scripts read.
int parseFailure(CLI::App& app, const CLI::ParseError& error, CliEnvironment& environment) {
    const int code = app.exit(error, environment.out, environment.err);
    return code == 0 ? kExitDone : kExitUsage;
}

} // namespace

int runCommandLine(const std::vector<std::string>& args, CliEnvironment& environment) {
    CLI::App app{"Reads, verifies and programs Vantor chips on a single-wire bus.", kProgramName};
    app.set_version_flag("--version", versionLine(), "Print the version and exit");
    // At most one command; none is reported after parsing, so that an unknown word is named as such.
    app.require_subcommand(0, 1);
    app.fallthrough();

    GlobalOptions global;
    app.add_option(
        "--adapter", global.adapter,
        "Adapter: sim, sim:FILE, serial:PORT[,vpp=...], ds2480:PORT (default: PALISADE_ADAPTER, else sim)");
    app.add_option("--device", global.device,
                   "Device ID, 16 hex digits as the window shows it (Match ROM); default: the lone device")
        ->type_name("ID");
    app.add_option("--trace", global.trace, "Write the bus trace to FILE (default: PALISADE_TRACE)")
        ->type_name("FILE");
    app.add_flag("--json", global.json, "One JSON document on stdout instead of text");
    app.add_flag("--quiet", global.quiet, "No text on stdout beyond the data asked for, no progress");
    app.add_flag("--yes", global.yes, "Confirm programming without a question");

    CommandOptions options;
    std::function<int(Session&)> command;
    auto use = [&](CLI::App* sub, std::function<int(Session&)> run) {
        sub->callback([&command, run] { command = run; });
    };

    auto* list = app.add_subcommand("list", "Every device on the bus, in search order");
    use(list, [](Session& s) { return runList(s); });

    auto* read = app.add_subcommand("read", "Read the 192 EPROM bytes");
    read->add_option("-o,--output", options.output, "Write to FILE instead of stdout")->type_name("FILE");
    read->add_option("--format", options.format, "epr, hex or bin (default: by the -o name, else hex)")
        ->check(CLI::IsMember({"epr", "hex", "bin"}));
    use(read, [&options](Session& s) { return runRead(s, options); });

    auto* write = app.add_subcommand("write", "Program the EPROM from FILE (epr, hex or bin), then verify");
    write->add_option("FILE", options.file, "The image")->required();
    write->add_flag("--dry-run", options.dryRun, "Check and plan only; no pulse");
    write->add_flag("--no-verify", options.noVerify, "Do not read the EPROM back afterwards");
    use(write, [&options](Session& s) { return runWrite(s, options); });

    auto* verify = app.add_subcommand("verify", "Compare the EPROM with FILE");
    verify->add_option("FILE", options.file, "The image")->required();
    use(verify, [&options](Session& s) { return runVerify(s, options); });

    auto* status = app.add_subcommand("status", "The status bytes and what they mean");
    auto* statusWrite = status->add_subcommand("write", "Program status byte ADDR (00-06) with VALUE");
    statusWrite->add_option("ADDR", options.statusAddress, "Status address, hex")->required();
    statusWrite->add_option("VALUE", options.statusValue, "The byte, hex")->required();
    use(status, [&options, statusWrite](Session& s) {
        return statusWrite->parsed() ? runStatusWrite(s, options) : runStatus(s);
    });

    auto* protect = app.add_subcommand("protect", "Write-protect EPROM pages for good");
    protect->add_option("PAGE", options.pages, "Page numbers 0-5")->required()->check(CLI::Range(0, 5));
    use(protect, [&options](Session& s) { return runProtect(s, options); });

    auto* auth = app.add_subcommand("auth", "Check that the chip holds the key");
    auth->add_option("--key", options.key, "The key, 32 hex digits")->required()->type_name("HEX");
    auth->add_option("--message", options.message,
                     "The message, 40 hex digits, address 0x13 first (default: random)")
        ->type_name("HEX");
    use(auth, [&options](Session& s) { return runAuth(s, options); });

    auto* programKey = app.add_subcommand("program-key", "Program a new random key into the chip");
    programKey->add_option("--key-out", options.keyOut, "Write the key to FILE, a new file of mode 0600")
        ->type_name("FILE");
    use(programKey, [&options](Session& s) { return runProgramKey(s, options); });

    auto* programId = app.add_subcommand("program-id", "Program the ID ROM: family code and serial number");
    programId->add_option("--family", options.family, "Family code, one hex byte")
        ->required()
        ->type_name("HEX");
    programId->add_option("--serial", options.serial, "Serial number, 12 hex digits (blanks allowed)")
        ->required()
        ->type_name("HEX");
    use(programId, [&options](Session& s) { return runProgramId(s, options); });

    auto* inhibitId = app.add_subcommand("inhibit-id", "Lock the ID ROM against further writes");
    use(inhibitId, [](Session& s) { return runInhibitId(s); });

    auto* batch = app.add_subcommand("batch", "Production loop: program and verify chip after chip");
    batch->add_option("--image", options.file, "The EPROM image")->required()->type_name("FILE");
    batch->add_option("--family", options.family, "Family code for the ID ROM, one hex byte")
        ->type_name("HEX");
    batch->add_option("--serial-start", options.serial, "First serial number, 12 hex digits")
        ->type_name("HEX");
    batch->add_option("--count", options.count, "Stop after N chips (default: until stopped)")
        ->check(CLI::Range(1, 1000000));
    batch->add_option("--log", options.log, "Append one JSON line per chip to FILE")
        ->required()
        ->type_name("FILE");
    batch->add_flag("--keep-going", options.keepGoing, "Go on after a failed chip");
    use(batch, [&options](Session& s) { return runBatch(s, options); });

    addAdaptersCommand(app, command);

    std::vector<const char*> argv;
    argv.reserve(args.size());
    for (const auto& arg : args) {
        argv.push_back(arg.c_str());
    }
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& error) {
        return parseFailure(app, error, environment);
    }
    if (!command) {
        environment.err << "A command is required\nRun with --help for more information.\n";
        return kExitUsage;
    }

    Session session(environment, global);
    int code = kExitDone;
    try {
        code = command(session);
    } catch (const Failure& failure) {
        code = failure.code();
        environment.err << kProgramName << ": " << failure.what() << "\n";
        session.json()["error"] = failure.what();
    } catch (const TransportFailure& failure) {
        // The adapter's notice, passed on below, says what happened to the link.
        code = kExitAdapterFailed;
        session.json()["error"] = failure.what();
    } catch (const std::exception& error) {
        // Not a failure the command knows (a driver's own exception, memory running out): said as
        // the window says it, with the voltage off, never a crash that leaves the chip in doubt.
        try {
            session.finishPulse();
        } catch (...) {
            // The message still says that the command did not finish.
        }
        code = kExitDeviceFailed;
        const std::string text = device_text::escapedFailureText(error.what());
        environment.err << kProgramName << ": " << text << "\n";
        session.json()["error"] = text;
    }
    session.passNotices();
    if (global.json) {
        session.json()["exit_code"] = code;
        environment.out << session.json().dump(2) << "\n";
    }
    environment.out.flush();
    return code;
}

} // namespace palisade::cli
