#pragma once
// One audio track of any media FFmpeg reads, decoded, resampled and encoded
// with the given encoder into the given container (the export and the sound
// conversions share it).
#include <filesystem>
#include <functional>

namespace zov::platform::media {

struct AudioEncoding {
    const char* encoder = "aac";   // FFmpeg encoder name
    const char* name = "AAC";      // for error texts
    const char* muxer = "ipod";    // FFmpeg muxer name
    const char* container = "M4A"; // for error texts
    int sampleFormat = 0;          // AVSampleFormat the encoder takes
    std::function<int(int sourceRate)> rate;  // output rate; the source's when empty
    long monoBitRate = 96000;
    long stereoBitRate = 160000;
    int audioTrack = -1;           // which audio track (0 the first); -1 the main one
};

// Throws MediaError; a failed transcode may leave a partial file at `output`.
void transcodeAudioTrack(const std::filesystem::path& media, const std::filesystem::path& output,
                         const AudioEncoding& encoding);

}  // namespace zov::platform::media
