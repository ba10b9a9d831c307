#pragma once
// Pixels in and out: PNG and JPEG decoding, thumbnails and JPEG encoding.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zov::computer::image {

// 8-bit RGB, rows top to bottom.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

std::optional<Pixels> readPng(const std::filesystem::path& path);
std::optional<Pixels> readJpeg(const std::filesystem::path& path);
// PNG or JPEG, told apart by the file's first bytes.
std::optional<Pixels> read(const std::filesystem::path& path);

// Pixel size from the file's header (PNG or JPEG); absent when unreadable.
std::optional<std::pair<int, int>> pixelSize(const std::filesystem::path& path);

// Shrinks so the longer side is at most `maxSide` (never enlarges), averaging
// the source pixels under each output pixel.
Pixels thumbnail(const Pixels& source, int maxSide);

// Baseline JPEG at `quality` (1..100); absent on failure.
std::optional<std::string> encodeJpeg(const Pixels& pixels, int quality);

}  // namespace zov::computer::image
