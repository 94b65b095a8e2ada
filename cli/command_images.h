#pragma once

#include "memory/eprom.h"

#include <string>

namespace palisade::cli {

// The one place where the commands meet the EPROM image formats: every image a command reads
// from a file, or writes to a file or to stdout, goes through these.

// The image in the file `path`; Failure with kExitUsage, naming the file, when it cannot be used.
EpromImage loadCommandImage(const std::string& path);

// The bytes of `image` in the format named `format` (epr, hex or bin); without a name, the one the
// name of `path` suggests, else the hex listing.
std::string encodeCommandImage(const EpromImage& image, const std::string& format, const std::string& path);

// Writes `image` to `path` in `format` as above; Failure with kExitUsage when the file cannot be written.
void saveCommandImage(const std::string& path, const EpromImage& image, const std::string& format);

} // namespace palisade::cli
