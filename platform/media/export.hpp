#pragma once
// Audio-only export of any media FFmpeg reads: the audio track re-encoded as
// AAC in an MPEG-4 audio file (.m4a), the stand-in for an export session with
// the Apple M4A preset.
#include <filesystem>
#include <memory>

#include "platform/media/audio.hpp"

namespace zov::platform::media {

class AudioExportSession {
public:
    // nullptr when the media opens but holds no audio track, so that it
    // cannot be exported this way. A media that cannot be opened still gets
    // a session; its export fails with the reason.
    // `audioTrack` picks the n-th audio track (0 the first); -1 the main one.
    static std::unique_ptr<AudioExportSession> make(const std::filesystem::path& media, int audioTrack = -1);

    // Writes the file; throws MediaError. A failed export may leave a partial
    // file at `output` for the caller to remove.
    void exportTo(const std::filesystem::path& output) const;

    const std::filesystem::path& media() const { return media_; }

private:
    AudioExportSession(std::filesystem::path media, int audioTrack) : media_(std::move(media)), track_(audioTrack) {}
    std::filesystem::path media_;
    int track_ = -1;
};

}  // namespace zov::platform::media
