#include "auth/key_derivation.h"

#include "auth/key_programming.h"
#include "auth/sha1.h"
#include "auth/sha256.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace palisade {

namespace {

constexpr std::string_view kMessageLabel = "palisade chip key message ";
constexpr std::string_view kFingerprintLabel = "palisade key master fingerprint";
constexpr std::size_t kMessageBytes = 20;
constexpr std::size_t kFingerprintBytes = 8;
// A master file is a few lines of hex; anything much larger is not one.
constexpr off_t kLargestFile = 64 * 1024;

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower >= 'a' && lower <= 'f') {
        return lower - 'a' + 10;
    }
    return -1;
}

void cleanse(std::vector<std::uint8_t>& bytes) {
    if (!bytes.empty()) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
}

void cleanse(std::string& text) {
    if (!text.empty()) {
        OPENSSL_cleanse(text.data(), text.size());
    }
}

} // namespace

KeyMaster::KeyMaster(std::vector<std::uint8_t> secret) : m_secret(std::move(secret)) {}

KeyMaster::~KeyMaster() {
    cleanse(m_secret);
}

KeyMaster::KeyMaster(KeyMaster&& other) noexcept : m_secret(std::move(other.m_secret)) {
    other.m_secret.clear();
}

KeyMaster& KeyMaster::operator=(KeyMaster&& other) noexcept {
    if (this != &other) {
        cleanse(m_secret);
        m_secret = std::move(other.m_secret);
        other.m_secret.clear();
    }
    return *this;
}

std::string KeyMaster::fingerprint() const {
    const Sha256Digest mac = hmacSha256(m_secret, bytesOf(kFingerprintLabel));
    return hexText(std::span(mac).first(kFingerprintBytes));
}

std::array<std::string, 2> KeyMaster::keyMessages(std::span<const std::uint8_t, 8> idBusOrder) const {
    std::array<std::string, 2> messages;
    for (std::size_t n = 1; n <= 2; ++n) {
        std::vector<std::uint8_t> info(kMessageLabel.begin(), kMessageLabel.end());
        info.push_back(static_cast<std::uint8_t>('0' + n));
        info.push_back(0x00);
        info.insert(info.end(), idBusOrder.begin(), idBusOrder.end());
        const Sha256Digest mac = hmacSha256(m_secret, info);
        messages[n - 1] = hexText(std::span(mac).first(kMessageBytes));
    }
    return messages;
}

std::string KeyMaster::chipKey(std::span<const std::uint8_t, 8> idBusOrder) const {
    const auto messages = keyMessages(idBusOrder);
    return DetermineKey(messages[0], messages[1]);
}

KeyMasterLoad loadKeyMaster(const std::string& path) {
    KeyMasterLoad load;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        load.error = "Cannot read the key master " + path + ": " + std::strerror(errno) + ".";
        return load;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        load.error = "The key master " + path + " is not a regular file.";
        return load;
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        load.error = "The key master " + path + " may be read by others (mode " + mode +
                     "): it must be readable by its owner only (chmod 600 " + path + ").";
        return load;
    }
    if (info.st_size > kLargestFile) {
        load.error = "The key master " + path + " is too large to be a key master (hex digits expected).";
        return load;
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            cleanse(text);
            load.error = "Cannot read the key master " + path + ": " +
                         (n < 0 ? std::strerror(errno) : "it became shorter while being read") + ".";
            return load;
        }
        done += static_cast<std::size_t>(n);
    }
    std::vector<std::uint8_t> secret;
    secret.reserve(text.size() / 2);
    int high = -1;
    bool valid = true;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            continue;
        }
        const int value = hexValue(c);
        if (value < 0) {
            valid = false;
            break;
        }
        if (high < 0) {
            high = value;
        } else {
            secret.push_back(static_cast<std::uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    cleanse(text);
    if (!valid || high >= 0) {
        cleanse(secret);
        load.error = "The key master " + path + " must hold hex digits only, two for each byte.";
        return load;
    }
    if (secret.size() < KeyMaster::kMinimumBytes) {
        const std::size_t bytes = secret.size();
        cleanse(secret);
        load.error = "The key master " + path + " holds " + std::to_string(bytes) + " bytes; at least " +
                     std::to_string(KeyMaster::kMinimumBytes) + " secret bytes (" +
                     std::to_string(2 * KeyMaster::kMinimumBytes) + " hex digits) are needed.";
        return load;
    }
    load.master.emplace(std::move(secret));
    return load;
}

} // namespace palisade
