// auth and program-key: the authentication check and the chip's secret key.

#include "auth/auth_check.h"
#include "auth/auth_messages.h"
#include "auth/key_programming.h"
#include "auth/message_digest.h"
#include "cli/command_support.h"
#include "cli/commands.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/random.h>
#include <unistd.h>

namespace palisade::cli {

namespace {

struct KeyOptions {
    std::string key;
    std::string message;
    std::string keyOut;
};

// Random bytes for messages that must not be guessed.
void secureRandom(std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = getrandom(bytes + done, count - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw Failure(kExitDeviceFailed,
                          std::string("No random numbers from the system: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string randomRowText() {
    AddressedBytes bytes{};
    secureRandom(bytes.data(), bytes.size());
    return messageRowText(bytes);
}

bool isHexDigits(const std::string& text, std::size_t count) {
    if (text.size() != count) {
        return false;
    }
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

int runAuth(Session& session, const KeyOptions& options, AuthResult& result) {
    if (!isHexDigits(options.key, 32)) {
        throw Failure(kExitUsage, std::string(auth_text::kKeyLength) + " (--key takes 32 hex digits)");
    }
    const std::string messageText = options.message.empty() ? randomRowText() : upper(options.message);
    if (!isHexDigits(messageText, 40)) {
        throw Failure(kExitUsage, "--message takes 40 hex digits, address 0x13 first.");
    }
    session.open();
    session.selectDevice();
    const AddressedBytes message = messageFromRowText(messageText);
    result.message = messageText;
    const AuthCheckOutcome check = CheckAuthentication(session.bus(), upper(options.key), message);
    session.passNotices();
    if (!check.ok()) {
        session.deviceFailed(check.failure, check.outcome == Outcome::NoDevice);
    }
    result.genuine = check.genuine;
    result.digest = messageRowText(check.digest);
    return check.genuine ? kExitDone : kExitDeviceFailed;
}

int runProgramKey(Session& session, const KeyOptions& options, KeyResult& result) {
    // The key file is made first, so that a key is never programmed that cannot be kept.
    int keyFile = -1;
    if (!options.keyOut.empty()) {
        keyFile = ::open(options.keyOut.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (keyFile < 0) {
            throw Failure(kExitUsage, "Cannot create the key file " + options.keyOut + ": " +
                                          std::strerror(errno) + " (it must be a new file).");
        }
    }
    struct KeyFileGuard {
        int fd;
        const std::string& path;
        bool keep = false;
        ~KeyFileGuard() {
            if (fd >= 0) {
                ::close(fd);
                if (!keep) {
                    ::unlink(path.c_str());
                }
            }
        }
    } guard{keyFile, options.keyOut};

    session.open();
    session.selectDevice();
    requireProgramming(session);
    session.confirm("Program a new key into " + session.deviceId() + "?");
    const std::string message1 = randomRowText();
    const std::string message2 = randomRowText();
    session.setTraceRedacted(true);
    for (const KeyHalfIndex half : {KeyHalfIndex::Lower, KeyHalfIndex::Upper}) {
        const KeyHalfOutcome outcome =
            ProgramKeyHalf(session.bus(), half, half == KeyHalfIndex::Lower ? message1 : message2);
        if (!outcome.ok()) {
            session.setTraceRedacted(false);
            session.passNotices();
            session.deviceFailed(messageFor(outcome), outcome.outcome() == Outcome::NoDevice);
        }
        ++result.halvesProgrammed;
    }
    session.setTraceRedacted(false);
    session.passNotices();
    const std::string key = DetermineKey(message1, message2);
    if (keyFile >= 0) {
        const std::string line = key + "\n";
        if (::write(keyFile, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
            ::fsync(keyFile) != 0) {
            guard.keep = true; // whatever reached the disk may be all that is left of the key
            throw Failure(kExitDeviceFailed, "The key was programmed but could not be written to " +
                                                 options.keyOut + ": " + std::strerror(errno));
        }
        guard.keep = true;
        result.keyFile = options.keyOut;
    } else {
        result.key = key;
    }
    return kExitDone;
}

} // namespace

void addKeyCommands(CLI::App& app, CommandChoice& choice) {
    auto options = std::make_shared<KeyOptions>();

    auto* auth = app.add_subcommand("auth", "Check that the chip holds the key");
    auth->add_option("--key", options->key, "The key, 32 hex digits")->required()->type_name("HEX");
    auth->add_option("--message", options->message,
                     "The message, 40 hex digits, address 0x13 first (default: random)")
        ->type_name("HEX");
    choice.on(auth, producing<AuthResult>(
                        [options](Session& s, AuthResult& r) { return runAuth(s, *options, r); }));

    auto* programKey = app.add_subcommand("program-key", "Program a new random key into the chip");
    programKey->add_option("--key-out", options->keyOut, "Write the key to FILE, a new file of mode 0600")
        ->type_name("FILE");
    choice.on(programKey, producing<KeyResult>(
                              [options](Session& s, KeyResult& r) { return runProgramKey(s, *options, r); }));
}

} // namespace palisade::cli
