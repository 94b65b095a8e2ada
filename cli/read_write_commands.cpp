// list, read, write and verify: the EPROM and the devices on the bus.

#include "cli/command_images.h"
#include "cli/command_support.h"
#include "cli/commands.h"

#include <CLI/CLI.hpp>
#include <memory>

namespace palisade::cli {

namespace {

struct ReadWriteOptions {
    std::string output;
    std::string format;
    std::string file;
    bool dryRun = false;
    bool noVerify = false;
};

int runList(Session& session, ListResult& result) {
    session.open();
    const SearchResult search = searchBus(session.bus());
    session.passNotices();
    for (const auto& entry : search.entries) {
        if (entry.pass != SearchPassKind::Found) {
            continue;
        }
        result.devices.push_back(
            {entry.id.text(), entry.id.familyCode(), entry.id.crcMatches(), entry.id.isBlank()});
    }
    if (search.outcome != SearchOutcome::Done) {
        throw Failure(kExitDeviceFailed, searchOutcomeText(search));
    }
    return kExitDone;
}

int runRead(Session& session, const ReadWriteOptions& options, ReadResult& result) {
    // A name that says no format is refused before the chip is read.
    const ImageFormat format = outputImageFormat(options.format, options.output);
    session.open();
    session.selectDevice();
    result.image = readChip(session);
    if (!options.output.empty()) {
        saveCommandImage(options.output, *result.image, format);
        result.outputFile = options.output;
    } else {
        result.data = encodeCommandImage(*result.image, format);
    }
    return kExitDone;
}

int runWrite(Session& session, const ReadWriteOptions& options, WriteResult& result) {
    result.file = options.file;
    // A byte the file leaves out is one the write leaves as the chip holds it.
    const FileImage image = loadCommandImage(options.file, options.format, ImageGaps::Keep);
    session.open();
    session.selectDevice();
    programImage(
        session, image.bytes, options.dryRun, !options.noVerify,
        [&](const EpromWritePlan& plan) {
            session.confirm("Program " + std::to_string(plan.blocks.size()) + " blocks of the EPROM of " +
                            session.deviceId() + " from " + options.file + "? This cannot be undone.");
        },
        result.programming, image.given);
    return kExitDone;
}

int runVerify(Session& session, const ReadWriteOptions& options, VerifyResult& result) {
    result.file = options.file;
    const FileImage image = loadCommandImage(options.file, options.format, ImageGaps::Keep);
    result.bytesGiven = static_cast<int>(image.given.count());
    session.open();
    session.selectDevice();
    result.mismatches = compareImages(readChip(session), image.bytes, image.given);
    return result.mismatches->empty() ? kExitDone : kExitMismatch;
}

} // namespace

void addReadWriteCommands(CLI::App& app, CommandChoice& choice) {
    auto options = std::make_shared<ReadWriteOptions>();

    auto* list = app.add_subcommand("list", "Every device on the bus, in search order");
    choice.on(list, producing<ListResult>(runList));

    auto* read = app.add_subcommand("read", "Read the 192 EPROM bytes");
    read->add_option("-o,--output", options->output, "Write to FILE instead of stdout")->type_name("FILE");
    read->add_option("--format", options->format, "epr, hex, ihex or bin (default: by the -o name, else hex)")
        ->check(CLI::IsMember({"epr", "hex", "ihex", "bin"}));
    choice.on(read, producing<ReadResult>(
                        [options](Session& s, ReadResult& r) { return runRead(s, *options, r); }));

    auto* write =
        app.add_subcommand("write", "Program the EPROM from FILE (epr, hex, ihex or bin), then verify");
    write->add_option("FILE", options->file, "The image")->required();
    write->add_option("--format", options->format, "epr, hex, ihex or bin (default: by the name and content)")
        ->check(CLI::IsMember({"epr", "hex", "ihex", "bin"}));
    write->add_flag("--dry-run", options->dryRun, "Check and plan only; no pulse");
    write->add_flag("--no-verify", options->noVerify, "Do not read the EPROM back afterwards");
    choice.on(write, producing<WriteResult>(
                         [options](Session& s, WriteResult& r) { return runWrite(s, *options, r); }));

    auto* verify = app.add_subcommand("verify", "Compare the EPROM with FILE");
    verify->add_option("FILE", options->file, "The image")->required();
    verify
        ->add_option("--format", options->format, "epr, hex, ihex or bin (default: by the name and content)")
        ->check(CLI::IsMember({"epr", "hex", "ihex", "bin"}));
    choice.on(verify, producing<VerifyResult>(
                          [options](Session& s, VerifyResult& r) { return runVerify(s, *options, r); }));
}

} // namespace palisade::cli
