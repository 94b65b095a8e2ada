// record init, record show and record export: the production record behind batch.

#include "cli/command_support.h"
#include "cli/commands.h"
#include "memory/memory_texts.h"
#include "record/production_record.h"

#include <CLI/CLI.hpp>
#include <memory>

namespace palisade::cli {

namespace {

using record::RecordError;

struct RecordOptions {
    std::string record;
    std::string family;
    std::string serialStart;
    std::string serialEnd;
    bool exportJson = false;
    bool exportCsv = false;
};

// `create`: a command that only looks must not leave an empty record behind a mistyped name.
std::unique_ptr<record::ProductionRecord> openFor(Session& session, const RecordOptions& options,
                                                  bool create) {
    const std::string location =
        !options.record.empty() ? options.record : session.environment().recordFromEnvironment;
    if (location.empty()) {
        throw Failure(kExitUsage, "Which production record? Give --record FILE (or postgresql://...), or set "
                                  "PALISADE_RECORD.");
    }
    try {
        record::RecordOptions recordOptions;
        recordOptions.create = create;
        return record::openRecord(location, recordOptions);
    } catch (const RecordError& error) {
        throw Failure(error.kind() == RecordError::Kind::Refused && !create ? kExitUsage : kExitNotKept,
                      error.what());
    }
}

int runInit(Session& session, const RecordOptions& options, RecordInitResult& result) {
    const record::Pool pool = parsePoolOptions(options.family, options.serialStart, options.serialEnd);
    const auto record = openFor(session, options, true);
    result.record = record->location();
    try {
        const record::PoolSetup setup = record->initPool(pool);
        switch (setup.status) {
        case record::PoolSetup::Status::Created:
        case record::PoolSetup::Status::AlreadySetUp:
            result.created = setup.status == record::PoolSetup::Status::Created;
            result.pool = setup.existing ? record::poolText(*setup.existing) : std::string();
            return kExitDone;
        case record::PoolSetup::Status::Refused:
            throw Failure(kExitRefused, setup.message);
        case record::PoolSetup::Status::Invalid:
            throw Failure(kExitUsage, setup.message);
        }
    } catch (const RecordError& error) {
        throw Failure(kExitNotKept, error.what());
    }
    return kExitDone;
}

int runShow(Session& session, const RecordOptions& options, RecordShowResult& result) {
    const auto record = openFor(session, options, false);
    result.record = record->location();
    try {
        result.schemaVersion = record->schemaVersion();
        if (const auto pool = record->pool()) {
            result.pool = record::poolText(*pool);
        }
        const record::StateCounts counts = record->counts();
        for (const auto state : record::kChipStates) {
            result.counts.emplace_back(std::string(record::stateName(state)), counts.of(state));
        }
        result.keyProgrammed = counts.keyProgrammed;
        for (const auto& row : record->inProgress()) {
            result.inProgress.push_back({record::serialText(row.serial), row.id, row.originalId, row.station,
                                         std::string(record::stateName(row.state)),
                                         record::progressText(row)});
        }
    } catch (const RecordError& error) {
        throw Failure(kExitNotKept, error.what());
    }
    return kExitDone;
}

int runExport(Session& session, const RecordOptions& options, RecordExportResult& result) {
    if (options.exportJson && options.exportCsv) {
        throw Failure(kExitUsage, "record export takes --json or --csv, not both.");
    }
    const auto record = openFor(session, options, false);
    try {
        const auto rows = record->chips();
        result.format = options.exportCsv ? "csv" : "json";
        result.text = options.exportCsv ? record::exportCsv(rows) : record::exportJson(rows);
    } catch (const RecordError& error) {
        throw Failure(kExitNotKept, error.what());
    }
    return kExitDone;
}

} // namespace

void addRecordCommands(CLI::App& app, CommandChoice& choice) {
    auto options = std::make_shared<RecordOptions>();
    auto* record = app.add_subcommand("record", "The production record behind batch: its pool and chips");
    record->require_subcommand(1);
    record
        ->add_option("--record", options->record,
                     "The record: a SQLite FILE or postgresql://... (default: PALISADE_RECORD)")
        ->type_name("RECORD");

    auto* init = record->add_subcommand("init", "Set up the record's serial pool, once");
    init->add_option("--family", options->family, "The family code of the line's chips, one hex byte")
        ->required()
        ->type_name("HEX");
    init->add_option("--serial-start", options->serialStart, "The pool's first serial, 12 hex digits")
        ->required()
        ->type_name("HEX");
    init->add_option("--serial-end", options->serialEnd,
                     "The pool's last serial (inclusive; default: FFFFFFFFFFFF)")
        ->type_name("HEX");
    choice.on(init, producing<RecordInitResult>(
                        [options](Session& s, RecordInitResult& r) { return runInit(s, *options, r); }));

    auto* show =
        record->add_subcommand("show", "The pool, the chips in each state, and the chips in progress");
    choice.on(show, producing<RecordShowResult>(
                        [options](Session& s, RecordShowResult& r) { return runShow(s, *options, r); }));

    auto* exportCommand =
        record->add_subcommand("export", "Every chip of the record, as JSON (default) or CSV");
    exportCommand->add_flag("--json", options->exportJson, "{\"chips\": [...]}, one object per chip");
    exportCommand->add_flag("--csv", options->exportCsv, "One line per chip, with a header line");
    choice.on(exportCommand, producing<RecordExportResult>([options](Session& s, RecordExportResult& r) {
                  return runExport(s, *options, r);
              }));
}

} // namespace palisade::cli
