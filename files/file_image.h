#pragma once

#include "files/eprom_data_file.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <string>

namespace palisade {

// An EPROM image as a file gives it: a byte for every address in `given`, nothing for the others.
// An address the file does not give (a gap) is never filled with a guess: what a gap means is the
// command's to decide.
struct FileImage {
    EpromImage bytes{};
    EpromMask given;

    static FileImage full(const EpromImage& bytes) {
        FileImage image{bytes, {}};
        image.given.set();
        return image;
    }
    bool complete() const { return given.all(); }
};

struct [[nodiscard]] ImageParse {
    FileImage image;
    std::string error; // empty on success: what is wrong with the file, for the user
    bool ok() const { return error.empty(); }
};

// "0x1F": an address as messages name it.
std::string imageAddressText(int address);

// "address 0x80" or "addresses 0x80 to 0xBF": the first run of addresses the image does not give,
// for messages about gaps; empty when it gives every byte.
std::string firstGapText(const FileImage& image);

} // namespace palisade
