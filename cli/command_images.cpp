#include "cli/command_images.h"

#include "cli/command_line.h"
#include "cli/session.h"
#include "files/file_io.h"

namespace palisade::cli {

FileImage loadCommandImage(const std::string& path, const std::string& format, ImageGaps gaps) {
    const ImageLoad load = loadImageFile(path, imageFormatNamed(format), gaps);
    if (!load.ok()) {
        throw Failure(kExitUsage, "Cannot use " + path + ": " + load.error);
    }
    return load.image;
}

ImageFormat outputImageFormat(const std::string& format, const std::string& path) {
    const auto chosen = !format.empty() ? imageFormatNamed(format)
                        : path.empty()  ? ImageFormat::Listing
                                        : imageFormatForNewFile(path);
    if (!chosen) {
        throw Failure(kExitUsage,
                      "Cannot write " + path +
                          ": its extension names no image format; give --format epr, hex, ihex or bin");
    }
    return *chosen;
}

std::string encodeCommandImage(const EpromImage& image, ImageFormat format) {
    const ImageText text = imageFileText(FileImage::full(image), format);
    if (!text.ok()) {
        throw Failure(kExitUsage, text.error);
    }
    return text.bytes;
}

void saveCommandImage(const std::string& path, const EpromImage& image, ImageFormat format) {
    const FileStatus saved = saveImageFile(path, FileImage::full(image), format);
    if (!saved.ok()) {
        throw Failure(kExitUsage, "Cannot write " + path + ": " + saved.error);
    }
}

} // namespace palisade::cli
