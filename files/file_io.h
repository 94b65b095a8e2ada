#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace palisade {

// No data file of this tool comes near this size; anything larger is refused unread.
inline constexpr std::uintmax_t kMaxDataFileSize = std::uintmax_t{1} << 20;

// The steps of reading and replacing a file at which a test can inject a failure.
enum class IoStep {
    Open,       // opening the file to read
    Read,       // each read of its bytes
    CreateTemp, // creating the temporary file beside the target
    Write,      // each write into the temporary file
    Written,    // all bytes written, before they are flushed to disk
    Sync,       // flushing the temporary file
    Rename,     // putting the temporary file in the target's place
    // Rewriting the file in place, when its folder refuses the temporary file or the rename:
    OpenInPlace,     // opening the existing file to write
    WriteInPlace,    // each write into it
    TruncateInPlace, // cutting it to the new length
    SyncInPlace,     // flushing it
};

// Before each step `inject` is asked for an errno value; a non-zero answer makes the step fail as
// if the system had returned that error. Production code passes none.
struct IoFaults {
    std::function<int(IoStep)> inject;
};

// The outcome of a file operation: empty `error` on success, otherwise a description for the user.
struct [[nodiscard]] FileStatus {
    std::string error;
    bool ok() const { return error.empty(); }
};

struct [[nodiscard]] ReadResult {
    std::string bytes;
    std::string error;    // empty on success
    bool missing = false; // the file does not exist (error is set as well)
    bool ok() const { return error.empty(); }
};

// Reads a whole regular file of at most `limit` bytes. A folder, a device, a larger file and any
// read error are failures, never an empty result.
ReadResult readWholeFile(const std::filesystem::path& path, std::uintmax_t limit = kMaxDataFileSize,
                         const IoFaults* faults = nullptr);

// Replaces the file's contents with `bytes` as one step: the bytes go to a temporary file in the
// same folder, are flushed, and the temporary file is then renamed over the target, so a failure
// or a crash at any point leaves either the old file or the new one, never a mix. An existing
// target keeps its permissions (and, where allowed, its owner); a symbolic link is followed and
// the file it names is replaced. On failure the temporary file is removed.
// A writable file in a folder that refuses new files or the rename (no permission to write the
// folder, a file that is a mount point) is instead rewritten in place and flushed; only when that
// fails too is the save a failure, reported with both reasons.
FileStatus replaceFileContents(const std::filesystem::path& target, std::string_view bytes,
                               const IoFaults* faults = nullptr);

// Writes all of `bytes` at the end of the file open on `fd` and flushes it to the disk before it
// returns: for what must be kept before the next step (a production log's line, a key). A short
// write or a failed flush is a failure, with the system's reason.
FileStatus appendAndSync(int fd, std::string_view bytes);

// Flushes the folder that holds `path`, so that a file just created there survives a crash.
FileStatus syncFolderOf(const std::filesystem::path& path);

} // namespace palisade
