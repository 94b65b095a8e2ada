#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace palisade {

// The generator behind "Generate ": a uniform r in [0, 1) from the standard library's Mersenne
// Twister, each byte r x 255 rounded to the nearest integer. It is seeded from the time of day, so
// a key generated with it is only as secret as the moment it was generated.
class RandomBytes {
public:
    explicit RandomBytes(std::uint64_t seed);
    static RandomBytes seededFromTimeOfDay();

    int nextByte();
    // `count` bytes as upper-case hexadecimal pairs.
    std::string nextText(int count);

private:
    std::mt19937_64 m_engine;
    std::uniform_real_distribution<double> m_uniform{0.0, 1.0};
};

// The wall clock's time of day with the finest resolution it offers.
std::uint64_t timeOfDaySeed();

} // namespace palisade
