#pragma once
// Still pictures: a video's picture at a time, upright and bounded; a
// thumbnail of an image file turned by its orientation tag; and animated GIF
// files that loop for ever.
#include "platform/media/decoding.hpp"

#include <optional>

namespace zov::platform::media {

class ImageGenerator {
public:
    // The asset's first video track; throws PlatformError when it has none
    // or it cannot be decoded.
    explicit ImageGenerator(const Asset& asset);
    // The picture within `tolerance` seconds of t, turned upright and scaled
    // down (aspect kept) to fit maxWidth x maxHeight; nullopt when there is
    // none there.
    std::optional<Picture> copyImage(double t, double tolerance, int maxWidth, int maxHeight);

private:
    std::unique_ptr<VideoSource> source_;
    int clockwise_ = 0;
    double duration_ = 0;
};

// The first picture of an image file, turned upright by its orientation tag
// and scaled down so neither side exceeds maxPixelSize; nullopt when the file
// is not a readable image.
std::optional<Picture> thumbnail(const std::filesystem::path& path, int maxPixelSize);
// Whether the file opens as an image (or video) at all.
bool opensAsImage(const std::filesystem::path& path);

// Writes the pictures as a GIF that loops for ever, each shown for 1/8 s
// (delays alternate 13 and 12 hundredths), colours from one palette made
// for all frames. Pictures of another size than the first are scaled to it.
// False when the file cannot be written.
bool writeGif(const std::filesystem::path& path, const std::vector<Picture>& frames);

}  // namespace zov::platform::media
