#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace palisade {

// The secret of a production line from which every chip's key follows, so that no per-chip key
// is stored anywhere and a chip's key can be computed again from the master and the chip's ID.
//
// A chip cannot be given a key directly: each key half is the last 8 bytes of SHA-1 over a
// message the chip holds when the half is programmed. So the master decides the two messages:
//   message n = the first 20 bytes of HMAC-SHA-256(master, "palisade chip key message n" || 0x00 || ID)
// with n = 1 (key bytes 8-15) and 2 (key bytes 0-7), ID the chip's 8 ID bytes in bus order (family
// code first) as the chip leaves the station, and the key is what those two messages program
// (DetermineKey). The master itself is never written anywhere; what identifies it in records and
// logs is its fingerprint, the first 8 bytes of HMAC-SHA-256(master, "palisade key master
// fingerprint"), which gives nothing of the secret away.
class KeyMaster {
public:
    static constexpr std::size_t kMinimumBytes = 32;

    explicit KeyMaster(std::vector<std::uint8_t> secret);
    ~KeyMaster();
    KeyMaster(KeyMaster&& other) noexcept;
    KeyMaster& operator=(KeyMaster&& other) noexcept;
    KeyMaster(const KeyMaster&) = delete;
    KeyMaster& operator=(const KeyMaster&) = delete;

    // 16 upper-case hex digits.
    std::string fingerprint() const;
    // The two key-programming messages for a chip, each 40 hex digits in the order the
    // key-programming transaction takes them: message 1 for the lower half, message 2 the upper.
    std::array<std::string, 2> keyMessages(std::span<const std::uint8_t, 8> idBusOrder) const;
    // The chip's key, 32 hex digits, key byte 0 first (as DetermineKey gives it).
    std::string chipKey(std::span<const std::uint8_t, 8> idBusOrder) const;

private:
    std::vector<std::uint8_t> m_secret;
};

struct KeyMasterLoad {
    std::optional<KeyMaster> master;
    std::string error; // a whole sentence naming the file; empty when loaded
};

// Reads a master file: hex digits (blanks and line breaks between them allowed), at least
// kMinimumBytes bytes. The file must be a regular file readable by its owner only (mode 0600 or
// stricter): a secret that every user of the station can read is refused, not used.
KeyMasterLoad loadKeyMaster(const std::string& path);

} // namespace palisade
