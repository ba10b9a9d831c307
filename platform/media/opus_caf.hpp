#pragma once
// Sound files as Opus in a Core Audio Format container, the form voice
// messages travel in.
#include <filesystem>

namespace zov::platform::media {

// Writes `output`; false (with any partial file removed) when the input holds
// no decodable audio or anything else fails.
bool convertToOpusCaf(const std::filesystem::path& input, const std::filesystem::path& output);

}  // namespace zov::platform::media
