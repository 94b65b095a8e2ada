#pragma once

#include "files/file_image.h"

#include <string>
#include <string_view>

namespace palisade {

// The tool's own listing of an image: one row of 16 bytes a line, "00: FF FF ... FF", rows 00: to B0:.

// Reads a listing. Every row must be given, once: a listing is a whole dump, and a missing row is
// more likely a file cut short than a wish to leave bytes alone. Blank lines and comment lines
// (starting with "#" or ";") are skipped.
ImageParse parseListing(std::string_view text);

// The 12 rows, each ending in a line feed. A listing holds every byte: `image` must be complete.
std::string listingText(const EpromImage& bytes);

} // namespace palisade
