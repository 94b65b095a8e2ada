#pragma once

#include "device/bus.h"
#include "device/outcome.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace palisade {

// The 20 bytes of the message buffer or of the digest, indexed by device address (0x00-0x13).
using AddressedBytes = std::array<std::uint8_t, 20>;

struct MessageWriteOutcome {
    // DataCrcMismatch: the device's CRC after the byte for `address` was wrong. EchoMismatch: the
    // device echoed another byte than was sent for `address`.
    Outcome outcome = Outcome::Ok;
    int address = 20;  // the address that failed; 20 when all were written
    int received = -1; // the failing CRC or echo as read
    bool ok() const { return outcome == Outcome::Ok; }
};

// Whether Write Message waits 0.07 s before its selection ("Send" does; key programming, which has
// waited once at its start, does not).
enum class MessageLeadIn { Wait, None };

// Write Message: short selection, 0x22 0x00 0x00, then for each address from 0x00 the byte, the
// device's CRC (the first over command, address and byte, each later one over address and byte) and
// its echo. Stops at the first bad CRC or echo; later addresses are not sent.
MessageWriteOutcome WriteMessage(Bus& bus, const DeviceState& device, const AddressedBytes& message,
                                 MessageLeadIn leadIn);

struct DigestReadOutcome {
    // CommandCrcMismatch: nothing of the digest was read. DataCrcMismatch: all 20 bytes were read,
    // but their CRC was wrong.
    Outcome outcome = Outcome::Ok;
    AddressedBytes digest{}; // valid unless the command CRC failed
    bool ok() const { return outcome == Outcome::Ok; }
    bool haveBytes() const { return outcome != Outcome::CommandCrcMismatch; }
};

// Read Digest: full selection, 0xDD 0x00 0x00, the command CRC, 20 bytes from address 0x00, their CRC.
DigestReadOutcome ReadDigest(Bus& bus, const DeviceState& device);

// The host side of the authentication check. The message is hashed from address 0x13 down to 0x00,
// exactly the bytes Write Message sends for it; `hostDigestTexts[a]` is the host's digest byte that
// device address a must hold (H2 byte 19 - a), as two upper-case hex digits. The digest's texts as
// shown are compared with them as exact strings.
struct HostCheck {
    std::array<std::string, 20> hostDigestTexts;
    bool match = false;
};
HostCheck Authenticate(std::string_view keyText, const AddressedBytes& message,
                       const std::array<std::string, 20>& digestTexts);

// The texts of the calculator's three buttons, 40 upper-case hexadecimal characters each. Key and
// message texts are joined before conversion, so a key text of other than 32 characters moves the
// message bytes.
std::string messageSha1Text(std::string_view messageText);
std::string keyMessageSha1Text(std::string_view keyText, std::string_view messageText);
std::string sha1HmacText(std::string_view keyText, std::string_view messageText);

// A message as one row of text, as it is shown and hashed: address 0x13 first, two upper-case
// digits per byte.
std::string messageRowText(const AddressedBytes& message);

} // namespace palisade
