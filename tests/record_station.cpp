// A station of the line as the record sees it, for the tests that need several processes on one
// record or a process killed in the middle: record_station LOCATION STATION COUNT
// allocates COUNT serials, each followed by the four step commits of a chip, and prints
// "<serial> <step>" once each commit returned (so every line printed is a promise the record
// must keep), then exits 0. Exits 3 when the pool is used up, 2 with the message on a RecordError.
#include "record/production_record.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace palisade::record;

namespace {

void say(const std::string& line) {
    const std::string text = line + "\n";
    // Unbuffered: the line leaves the process the moment the commit is known, kill -9 or not.
    if (write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        std::exit(4);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: record_station LOCATION STATION COUNT\n");
        return 1;
    }
    const std::string station = argv[2];
    const int count = std::atoi(argv[3]);
    try {
        auto record = openRecord(argv[1]);
        for (int i = 0; i < count; ++i) {
            const Allocation allocation = record->allocate(
                {station, "test", "image.epr", std::string(64, 'A'), "FF FF FF FF FF FF FF FF", {}});
            if (allocation.status != Allocation::Status::Allocated) {
                std::fprintf(stderr, "%s\n", allocation.message.c_str());
                return 3;
            }
            const std::string serial = serialText(allocation.chip.serial);
            say(serial + " allocated");
            for (const Step step :
                 {Step::IdProgrammingStarted, Step::IdProgrammed, Step::Programmed, Step::Verified}) {
                record->recordStep(allocation.chip.serial, step);
                say(serial + " " + std::string(stepName(step)));
            }
        }
    } catch (const RecordError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
    }
    return 0;
}
