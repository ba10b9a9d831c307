#pragma once
// Reading any audio file FFmpeg decodes as 32-bit float, non-interleaved
// PCM at the file's own rate and channel count.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/media/audio.hpp"

namespace zov::platform::media {

// Where the file's bytes come from when they are not a path on disk.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Bytes read into `data` (0 at the end); throws on a read failure.
    virtual std::size_t read(std::uint8_t* data, std::size_t size) = 0;
    // Absolute position; false when the source cannot seek there.
    virtual bool seek(std::int64_t position) = 0;
    // Total size in bytes, or -1 when unknown.
    virtual std::int64_t size() = 0;
};

// Sample rates a file may declare; others are refused as unsupported.
inline constexpr int kLowestSampleRate = 1000;
inline constexpr int kHighestSampleRate = 768000;

class AudioFile {
public:
    // Throws MediaError when the file cannot be opened or holds no audio.
    explicit AudioFile(const std::filesystem::path& path);
    explicit AudioFile(std::unique_ptr<ByteSource> source, const std::string& name = "stream");
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // Float32, non-interleaved, the file's rate and channel count.
    const AudioFormat& processingFormat() const { return processingFormat_; }
    // Length in frames as the container declares it (exact for PCM files,
    // an estimate for some compressed ones; reading goes to the real end).
    std::int64_t length() const { return length_; }
    std::int64_t framePosition() const { return position_; }

    // Reads up to `frames` frames (at most the buffer's capacity) into
    // `buffer`, which must be in the processing format, and sets its frame
    // length. Returns the frames read; 0 at the end of the file. Throws
    // MediaError when reading or decoding fails.
    std::uint32_t read(PCMBuffer& buffer, std::uint32_t frames);

private:
    struct Impl;
    void open(const std::string& name);
    std::unique_ptr<Impl> impl_;
    AudioFormat processingFormat_;
    std::int64_t length_ = 0;
    std::int64_t position_ = 0;
};

}  // namespace zov::platform::media
