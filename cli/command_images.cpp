#include "cli/command_images.h"

#include "cli/command_line.h"
#include "cli/image_formats.h"
#include "cli/session.h"
#include "files/file_io.h"

namespace palisade::cli {

EpromImage loadCommandImage(const std::string& path) {
    const ImageLoad load = loadImage(path);
    if (!load.ok()) {
        throw Failure(kExitUsage, "Cannot use " + path + ": " + load.error);
    }
    return load.image;
}

std::string encodeCommandImage(const EpromImage& image, const std::string& format, const std::string& path) {
    const ImageFormat chosen = !format.empty() ? *imageFormatNamed(format)
                               : path.empty()  ? ImageFormat::Hex
                                               : imageFormatForPath(path);
    return formatImage(image, chosen);
}

void saveCommandImage(const std::string& path, const EpromImage& image, const std::string& format) {
    const FileStatus saved = replaceFileContents(path, encodeCommandImage(image, format, path));
    if (!saved.ok()) {
        throw Failure(kExitUsage, "Cannot write " + path + ": " + saved.error);
    }
}

} // namespace palisade::cli
