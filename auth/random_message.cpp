#include "auth/random_message.h"

#include "device/crc8.h"
#include "device/hex_digits.h"

#include <chrono>
#include <cmath>

namespace palisade {

RandomBytes::RandomBytes(std::uint64_t seed) : m_engine(seed) {}

RandomBytes RandomBytes::seededFromTimeOfDay() {
    return RandomBytes(timeOfDaySeed());
}

int RandomBytes::nextByte() {
    return static_cast<int>(std::lround(m_uniform(m_engine) * 255.0));
}

std::string RandomBytes::nextText(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += HexByteText(nextByte());
    }
    return text;
}

std::uint64_t timeOfDaySeed() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

} // namespace palisade
