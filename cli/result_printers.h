#pragma once

#include "cli/command_results.h"

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace palisade::cli {

// The two renderings of a run: text and JSON. Every line of text and every JSON field comes from
// the RunReport alone, in this one pair of printers, so that the two cannot say different things.

struct ReportOutput {
    std::ostream& out;
    std::ostream& err;
    bool quiet = false; // no lines on stdout beyond the data asked for
    bool json = false;  // the JSON document on stdout instead of text
};

// The text or the JSON document on stdout; the error on stderr as its voice says (a verdict only
// with --quiet, since the text says it otherwise and the JSON always).
void printReport(const RunReport& report, const ReportOutput& output);

// The text: the data asked for (even with --quiet), and the result's lines.
void printText(const RunReport& report, std::ostream& out, bool quiet);
// One JSON object: the result's fields, "adapter", "device", "notices" when known, and always
// "exit_code" and "error" (null when the command succeeded).
nlohmann::json jsonOf(const RunReport& report);

// The reason a command that ended without an exception did not succeed: a verify that found
// mismatches, a chip that is not genuine, a batch with a failed chip; nothing otherwise.
struct Verdict {
    std::string text;
    ErrorVoice voice = ErrorVoice::Verdict;
};
std::optional<Verdict> verdictOf(const CommandResult& result);

// The line batch shows for a chip as it leaves the station.
std::string batchChipLine(const std::string& deviceId);
// The lines of an image's programming, as write shows them; batch shows them for each chip.
std::vector<std::string> programmingLines(const ImageProgramming& programming);

// Pieces of sentences that a result's text and a command's failure both say.
std::string addressText(int address);                   // "0x2A"
std::string mismatchText(const ByteMismatch& mismatch); // "0x30: the chip holds FF, the file 00"

} // namespace palisade::cli
