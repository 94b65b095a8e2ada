#pragma once

#include "memory/eprom.h"

#include <filesystem>
#include <optional>
#include <string>

namespace palisade::cli {

// The three forms an EPROM image takes on the command line.
enum class ImageFormat {
    Epr, // the data file of the window's Save and Open
    Hex, // "00: FF FF ..." one row of 16 bytes a line
    Bin, // the 192 bytes themselves
};

std::optional<ImageFormat> imageFormatNamed(const std::string& name);
// The format a file name suggests: .epr, .bin, anything else hex.
ImageFormat imageFormatForPath(const std::filesystem::path& path);

std::string formatImage(const EpromImage& image, ImageFormat format);

struct ImageLoad {
    EpromImage image{};
    ImageFormat format = ImageFormat::Bin;
    std::string error; // empty on success: what is wrong with the file, for the user
    bool ok() const { return error.empty(); }
};

// Reads an image in any of the three formats, told apart by content: a data file has an INI
// section, a hex listing "00:" rows, and anything else of exactly 192 bytes is raw. Every one of
// the 192 bytes must be given: one-time memory must never be programmed from a guess.
ImageLoad parseImage(const std::string& bytes);
ImageLoad loadImage(const std::filesystem::path& path);

} // namespace palisade::cli
