#pragma once
// One MPEG-4 file from a capture: the first video track's compressed samples
// copied unchanged and every audio track, each at full level, summed into one
// AAC track of 48 kHz stereo at 160 kb/s.
#include "platform/media/audio.hpp"

#include <filesystem>

namespace zov::platform::media {

// Throws MediaError, also when the source cannot be read to its end (a read
// or decode failure, or fewer samples than the source's index lists), so a
// truncated mix is never taken for a whole one. A failure may leave a partial
// file at `destination`.
void mixDown(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace zov::platform::media
