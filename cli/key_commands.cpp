// auth and program-key: the authentication check and the chip's secret key.

#include "auth/auth_check.h"
#include "auth/auth_messages.h"
#include "auth/key_derivation.h"
#include "auth/key_programming.h"
#include "auth/message_digest.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "files/file_io.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <ostream>
#include <sys/random.h>
#include <unistd.h>

namespace palisade::cli {

namespace {

struct KeyOptions {
    std::string key;
    std::string keyMaster;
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
    if (options.key.empty() == options.keyMaster.empty()) {
        throw Failure(kExitUsage, "auth takes the key: --key HEX, or --key-master FILE to derive it from the "
                                  "chip's ID.");
    }
    std::optional<KeyMaster> master;
    if (!options.keyMaster.empty()) {
        master = loadKeyMasterOption(options.keyMaster);
        result.keyMaster = master->fingerprint();
    } else if (!isHexDigits(options.key, 32)) {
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
    std::string key = upper(options.key);
    if (master) {
        key = master->chipKey(session.deviceRomId().bytes());
    }
    const AuthCheckOutcome check = CheckAuthentication(session.bus(), session.device(), key, message);
    session.passNotices();
    if (!check.ok()) {
        session.deviceFailed(check.failure, check.outcome == Outcome::NoDevice);
    }
    result.genuine = check.genuine;
    result.digest = messageRowText(check.digest);
    return check.genuine ? kExitDone : kExitDeviceFailed;
}

int runProgramKey(Session& session, const KeyOptions& options, KeyResult& result) {
    if (options.keyOut.empty() && session.options().json) {
        throw Failure(kExitUsage, "With --json, program-key needs --key-out FILE: the key is kept before the "
                                  "chip is programmed, and the JSON document comes only at the end.");
    }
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
    const std::string key = DetermineKey(message1, message2);
    result.id = session.deviceId();

    // Kept before the first pulse: a chip whose key is lost can never be authenticated.
    if (keyFile >= 0) {
        const std::string text = key + "\n" + result.id + "\n";
        FileStatus kept = appendAndSync(keyFile, text);
        if (kept.ok()) {
            kept = syncFolderOf(options.keyOut);
        }
        if (!kept.ok()) {
            throw Failure(kExitNotKept, "The key could not be written to " + options.keyOut + ": " +
                                            kept.error + ". Nothing was programmed.");
        }
        result.keyFile = options.keyOut;
    } else {
        std::ostream& out = session.environment().out;
        out << "Key: " << key << "  (" << result.id << ")\n";
        out.flush();
        if (!out) {
            throw Failure(kExitNotKept,
                          "The key could not be written to standard output. Nothing was programmed.");
        }
    }

    guard.keep = true;
    session.setTraceRedacted(true);
    for (const KeyHalfIndex half : {KeyHalfIndex::Lower, KeyHalfIndex::Upper}) {
        const KeyHalfOutcome outcome = ProgramKeyHalf(session.bus(), session.device(), half,
                                                      half == KeyHalfIndex::Lower ? message1 : message2);
        // A first half that ended before its control write programmed nothing: the file names a
        // key the chip never got. Any other way out (a pulse that may have programmed a half, an
        // exception) keeps it, since it may be all that is known of the chip's key.
        if (!outcome.ok() && !outcome.control && result.halvesProgrammed == 0) {
            guard.keep = false;
            result.keyFile.clear();
        }
        if (!outcome.ok()) {
            session.setTraceRedacted(false);
            session.passNotices();
            session.deviceFailed(messageFor(outcome) +
                                     (result.halvesProgrammed == 0
                                          ? std::string()
                                          : " Only the lower half of the key was programmed."),
                                 outcome.outcome() == Outcome::NoDevice);
        }
        ++result.halvesProgrammed;
    }
    session.setTraceRedacted(false);
    session.passNotices();
    return kExitDone;
}

} // namespace

void addKeyCommands(CLI::App& app, CommandChoice& choice) {
    auto options = std::make_shared<KeyOptions>();

    auto* auth = app.add_subcommand("auth", "Check that the chip holds the key");
    auth->add_option("--key", options->key, "The key, 32 hex digits")->type_name("HEX");
    auth->add_option("--key-master", options->keyMaster,
                     "Derive the key from the master secret in FILE and the chip's ID (as batch does)")
        ->type_name("FILE");
    auth->add_option("--message", options->message,
                     "The message, 40 hex digits, address 0x13 first (default: random)")
        ->type_name("HEX");
    choice.on(auth, producing<AuthResult>(
                        [options](Session& s, AuthResult& r) { return runAuth(s, *options, r); }));

    auto* programKey = app.add_subcommand("program-key", "Program a new random key into the chip");
    programKey
        ->add_option("--key-out", options->keyOut,
                     "Write the key and the chip's ID to FILE, a new file of mode 0600, before programming")
        ->type_name("FILE");
    choice.on(programKey, producing<KeyResult>(
                              [options](Session& s, KeyResult& r) { return runProgramKey(s, *options, r); }));
}

} // namespace palisade::cli
