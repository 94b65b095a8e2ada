#include "auth/message_digest.h"

#include "auth/hex_text.h"
#include "auth/sha1.h"
#include "device/crc8.h"
#include "device/hex_digits.h"

#include <array>
#include <span>
#include <string>

namespace palisade {

namespace {

constexpr std::uint8_t kWriteMessage = 0x22;
constexpr std::uint8_t kReadDigest = 0xDD;
constexpr float kMessageLeadIn = 0.07f;

std::string joined(std::string_view a, std::string_view b) {
    std::string text(a);
    text += b;
    return text;
}

} // namespace

MessageWriteOutcome WriteMessage(Bus& bus, const DeviceState& device, const AddressedBytes& message,
                                 MessageLeadIn leadIn) {
    MessageWriteOutcome outcome;
    if (leadIn == MessageLeadIn::Wait) {
        bus.Delay(kMessageLeadIn);
    }
    bus.ShortSelection(device);
    bus.WriteByte(kWriteMessage);
    bus.WriteByte(0x00);
    bus.WriteByte(0x00);
    for (int a = 0; a < 20; ++a) {
        const std::uint8_t v = message[static_cast<std::size_t>(a)];
        bus.WriteByte(v);
        // The first CRC covers the command frame too; each later one only the address and the byte.
        int crc = a == 0 ? Crc8(0x00, Crc8(0x00, Crc8(kWriteMessage, 0))) : Crc8(a, 0);
        crc = Crc8(v, crc);
        const auto failed = [&](Outcome failure, int received) {
            outcome.outcome = failure;
            outcome.address = a;
            outcome.received = received;
            return outcome;
        };
        if (const int echoedCrc = bus.ReadByte(); echoedCrc != crc) {
            return failed(Outcome::DataCrcMismatch, echoedCrc);
        }
        if (const int echoed = bus.ReadByte(); echoed != v) {
            return failed(Outcome::EchoMismatch, echoed);
        }
    }
    return outcome;
}

DigestReadOutcome ReadDigest(Bus& bus, const DeviceState& device) {
    DigestReadOutcome outcome;
    bus.FullSelection(device);
    // Two runs: the digest is only read when the device took the command.
    std::uint8_t commandCrc = 0;
    bus.WriteThenRead({kReadDigest, 0x00, 0x00}, std::span(&commandCrc, 1));
    if (commandCrc != Crc8(0x00, Crc8(0x00, Crc8(kReadDigest, 0)))) {
        outcome.outcome = Outcome::CommandCrcMismatch;
        return outcome;
    }
    std::array<std::uint8_t, 21> digestAndCrc{};
    bus.WriteThenRead({}, digestAndCrc);
    int crc = 0;
    for (std::size_t a = 0; a < outcome.digest.size(); ++a) {
        outcome.digest[a] = digestAndCrc[a];
        crc = Crc8(digestAndCrc[a], crc);
    }
    if (digestAndCrc.back() != crc) {
        outcome.outcome = Outcome::DataCrcMismatch;
    }
    return outcome;
}

std::string messageRowText(const AddressedBytes& message) {
    std::string text;
    for (int a = 19; a >= 0; --a) {
        text += HexByteText(message[static_cast<std::size_t>(a)]);
    }
    return text;
}

std::string messageSha1Text(std::string_view messageText) {
    return SHA1_BytesHexHash(str2byteArray<20>(messageText));
}

std::string keyMessageSha1Text(std::string_view keyText, std::string_view messageText) {
    return SHA1_BytesHexHash(str2byteArray<36>(joined(keyText, messageText)));
}

std::string sha1HmacText(std::string_view keyText, std::string_view messageText) {
    const std::string h1 = keyMessageSha1Text(keyText, messageText);
    return SHA1_BytesHexHash(str2byteArray<36>(joined(keyText, h1)));
}

HostCheck Authenticate(std::string_view keyText, const AddressedBytes& message,
                       const std::array<std::string, 20>& digestTexts) {
    HostCheck check;
    const std::string h2 = sha1HmacText(keyText, messageRowText(message));
    check.match = true;
    for (std::size_t a = 0; a < 20; ++a) {
        check.hostDigestTexts[a] = h2.substr(2 * (19 - a), 2);
        if (digestTexts[a] != check.hostDigestTexts[a]) {
            check.match = false;
        }
    }
    return check;
}

} // namespace palisade
