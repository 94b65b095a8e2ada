#include "files/file_io.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace palisade {
namespace {

int injected(const IoFaults* faults, IoStep step) {
    return (faults && faults->inject) ? faults->inject(step) : 0;
}

std::string describe(int error) {
    return std::strerror(error);
}

// Closes on every path out, including failures.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    // close() reports write-back errors on some file systems, so its outcome matters.
    int close() {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }
    void reset() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd;
};

std::string tooLarge(std::uintmax_t limit) {
    return "the file is larger than " + std::to_string(limit) + " bytes, too large for a data file";
}

std::filesystem::path temporaryName(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    auto name = "." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                std::to_string(counter.fetch_add(1)) + ".tmp";
    return target.parent_path() / name;
}

} // namespace

ReadResult readWholeFile(const std::filesystem::path& path, std::uintmax_t limit, const IoFaults* faults) {
    ReadResult result;
    int error = injected(faults, IoStep::Open);
    // Non-blocking, so that a FIFO chosen by mistake is refused instead of hanging the window.
    FileDescriptor fd(error ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        error = error ? error : errno;
        result.missing = error == ENOENT;
        result.error = describe(error);
        return result;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        result.error = describe(errno);
        return result;
    }
    if (S_ISDIR(info.st_mode)) {
        result.error = describe(EISDIR);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.error = "not a regular file";
        return result;
    }
    if (static_cast<std::uintmax_t>(info.st_size) > limit) {
        result.error = tooLarge(limit);
        return result;
    }
    // The size can change between fstat and the reads; the limit holds whatever the file does.
    result.bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t total = 0;
    for (;;) {
        if (total == result.bytes.size()) {
            if (total > limit) {
                result.bytes.clear();
                result.error = tooLarge(limit);
                return result;
            }
            result.bytes.resize(std::min<std::uintmax_t>(limit + 1, total * 2 + 4096));
        }
        if (const int fault = injected(faults, IoStep::Read)) {
            result.bytes.clear();
            result.error = describe(fault);
            return result;
        }
        const auto n = ::read(fd.get(), result.bytes.data() + total, result.bytes.size() - total);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            result.bytes.clear();
            result.error = describe(errno);
            return result;
        }
        if (n == 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    if (total > limit) {
        result.bytes.clear();
        result.error = tooLarge(limit);
        return result;
    }
    result.bytes.resize(total);
    return result;
}

namespace {

// A failure of the first way, and whether it was the folder that refused (so rewriting the file
// itself in place can still succeed).
struct ReplaceAttempt {
    FileStatus status;
    bool folderRefused = false;
};

bool folderRefusal(int error) {
    return error == EACCES || error == EPERM;
}

ReplaceAttempt replaceInOneStep(const std::filesystem::path& target, const struct stat* existing,
                                std::string_view bytes, const IoFaults* faults) {
    const auto temp = temporaryName(target.has_parent_path() ? target : std::filesystem::path(".") / target);
    int error = injected(faults, IoStep::CreateTemp);
    // 0666 lets the umask decide the mode of a new file, as for any file the user creates.
    FileDescriptor fd(error ? -1 : ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        error = error ? error : errno;
        return {{"cannot create a file in the folder: " + describe(error)}, folderRefusal(error)};
    }
    const auto fail = [&](std::string reason, bool folderRefused = false) {
        fd.reset();
        ::unlink(temp.c_str());
        return ReplaceAttempt{{std::move(reason)}, folderRefused};
    };

    if (existing) {
        // The owner first: changing it clears set-id bits, which the mode then puts back.
        if (::fchown(fd.get(), existing->st_uid, existing->st_gid) != 0) {
            // Only a privileged user may give a file away; the user's own file stays the user's.
        }
        if (::fchmod(fd.get(), existing->st_mode & 07777) != 0) {
            return fail(describe(errno));
        }
    }

    std::size_t written = 0;
    while (written < bytes.size()) {
        if (const int fault = injected(faults, IoStep::Write)) {
            return fail(describe(fault));
        }
        const auto n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(describe(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    if (const int fault = injected(faults, IoStep::Written)) {
        return fail(describe(fault));
    }
    error = injected(faults, IoStep::Sync);
    if (error || ::fsync(fd.get()) != 0) {
        return fail(describe(error ? error : errno));
    }
    if (fd.close() != 0) {
        return fail(describe(errno));
    }
    error = injected(faults, IoStep::Rename);
    if (error || ::rename(temp.c_str(), target.c_str()) != 0) {
        error = error ? error : errno;
        // EBUSY: the file is a mount point of its own, which only its contents can change.
        return fail("cannot replace the file: " + describe(error), folderRefusal(error) || error == EBUSY);
    }
    // The rename itself is durable only once the folder is flushed; the data is safe either way.
    FileDescriptor folder(::open(temp.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0 && ::fsync(folder.get()) != 0) {
        // Nothing to undo: the new contents are in place and flushed.
    }
    return {};
}

// The existing file's own bytes overwritten, cut to the new length and flushed. A failure once
// writing has begun can leave part of the new contents, which the description says.
FileStatus rewriteInPlace(const std::filesystem::path& target, std::string_view bytes,
                          const IoFaults* faults) {
    int error = injected(faults, IoStep::OpenInPlace);
    FileDescriptor fd(error ? -1 : ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        return {describe(error ? error : errno)};
    }
    const auto damaged = [](int cause) { return describe(cause) + " (the file may now be incomplete)"; };
    std::size_t written = 0;
    while (written < bytes.size()) {
        if (const int fault = injected(faults, IoStep::WriteInPlace)) {
            return {damaged(fault)};
        }
        const auto n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {damaged(errno)};
        }
        written += static_cast<std::size_t>(n);
    }
    error = injected(faults, IoStep::TruncateInPlace);
    if (error || ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) {
        return {damaged(error ? error : errno)};
    }
    error = injected(faults, IoStep::SyncInPlace);
    if (error || ::fsync(fd.get()) != 0) {
        return {damaged(error ? error : errno)};
    }
    if (fd.close() != 0) {
        return {damaged(errno)};
    }
    return {};
}

} // namespace

FileStatus replaceFileContents(const std::filesystem::path& requested, std::string_view bytes,
                               const IoFaults* faults) {
    std::filesystem::path target = requested;
    std::error_code ec;
    // Renaming over a symbolic link would replace the link; the file it names is what to update.
    if (std::filesystem::is_symlink(target, ec)) {
        const auto resolved = std::filesystem::weakly_canonical(target, ec);
        if (ec) {
            return {"cannot follow the link: " + ec.message()};
        }
        target = resolved;
    }

    struct stat existing {};
    bool exists = false;
    if (::stat(target.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            return {describe(EISDIR)};
        }
        if (!S_ISREG(existing.st_mode)) {
            return {"not a regular file"};
        }
        exists = true;
    } else if (errno != ENOENT) {
        return {describe(errno)};
    }

    auto attempt = replaceInOneStep(target, exists ? &existing : nullptr, bytes, faults);
    if (attempt.status.ok() || !exists || !attempt.folderRefused) {
        return attempt.status;
    }
    const auto inPlace = rewriteInPlace(target, bytes, faults);
    if (inPlace.ok()) {
        return {};
    }
    return {attempt.status.error + "; writing the file in place failed too: " + inPlace.error};
}

FileStatus appendAndSync(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return {n < 0 ? std::strerror(errno) : "nothing was written"};
        }
        done += static_cast<std::size_t>(n);
    }
    // A character device (/dev/null) cannot be flushed, and has nothing to keep.
    if (::fsync(fd) != 0 && errno != EINVAL) {
        return {std::strerror(errno)};
    }
    return {};
}

FileStatus syncFolderOf(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return {std::strerror(errno)};
    }
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    const int error = errno;
    ::close(fd);
    if (!synced) {
        return {std::strerror(error)};
    }
    return {};
}

} // namespace palisade
