#pragma once

#include "files/image_formats.h"
#include "memory/eprom.h"

#include <string>

namespace palisade::cli {

// The one place where the commands meet the EPROM image formats: every image a command reads
// from a file, or writes to a file or to stdout, goes through these.

// The image in the file `path`, in the format `format` names (epr, hex, ihex or bin; empty: the
// one its name and content agree on). With ImageGaps::Keep a byte the file leaves out is one the
// command leaves as the chip holds it. Failure with kExitUsage, naming the file, when it cannot be
// used.
FileImage loadCommandImage(const std::string& path, const std::string& format, ImageGaps gaps);

// The format an image goes out in: `format` when named, else the one the name of `path` suggests
// (a listing for stdout). Failure with kExitUsage for a name whose extension names no format, so
// that a read is refused before the chip is read.
ImageFormat outputImageFormat(const std::string& format, const std::string& path);

// The bytes of `image` in `format`.
std::string encodeCommandImage(const EpromImage& image, ImageFormat format);

// Writes `image` to `path` in `format`; Failure with kExitUsage when the file cannot be written.
void saveCommandImage(const std::string& path, const EpromImage& image, ImageFormat format);

} // namespace palisade::cli
