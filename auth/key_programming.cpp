#include "auth/key_programming.h"

#include "auth/hex_text.h"
#include "auth/sha1.h"

#include <algorithm>
#include <cctype>

namespace palisade {

AddressedBytes messageFromRowText(std::string_view text) {
    const auto inTextOrder = str2byteArray<20>(text);
    AddressedBytes message{};
    std::reverse_copy(inTextOrder.begin(), inTextOrder.end(), message.begin());
    return message;
}

std::array<std::uint8_t, 8> keyHalf(const AddressedBytes& message) {
    AddressedBytes hashOrder{};
    std::reverse_copy(message.begin(), message.end(), hashOrder.begin());
    const Sha1Digest digest = sha1(hashOrder);
    std::array<std::uint8_t, 8> half{};
    std::copy(digest.end() - 8, digest.end(), half.begin());
    return half;
}

std::string DetermineKey(std::string_view randomMessage1, std::string_view randomMessage2) {
    std::string key;
    for (const auto text : {randomMessage1, randomMessage2}) {
        const std::string h = SHA1_BytesHexHash(str2byteArray<20>(text));
        key.insert(0, h.substr(24, 16));
    }
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return key;
}

KeyHalfOutcome ProgramKeyHalf(Bus& bus, const DeviceState& device, KeyHalfIndex half,
                              std::string_view messageText) {
    KeyHalfOutcome outcome;
    if (!bus.adapter().canProgram()) {
        return outcome; // nothing sent: CannotProgram
    }
    outcome.message = WriteMessage(bus, device, messageFromRowText(messageText), MessageLeadIn::None);
    if (!outcome.message.ok()) {
        return outcome;
    }
    const std::uint8_t d = half == KeyHalfIndex::Lower ? control_bits::kProgk0 : control_bits::kProgk1;
    outcome.control = WriteControlWithPulse(bus, device, d);
    return outcome;
}

} // namespace palisade
