#pragma once
// Random-access mono sample sources: over an array in memory, or over a
// file on disk (a 16-bit mono WAV read in place, or raw floats converted
// into a temporary file).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/media/audio_file.hpp"
#include "platform/media/converter.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

class AudioSampleSource {
public:
    virtual ~AudioSampleSource() = default;
    virtual std::int64_t sampleCount() const = 0;
    // Copies samples [offset, offset + count) into `destination`, clamped to
    // the source (a negative offset counts as 0); the rest of the
    // destination is left as it was.
    virtual void copySamples(float* destination, std::int64_t offset, std::int64_t count) const = 0;
};

class ArrayAudioSampleSource final : public AudioSampleSource {
public:
    explicit ArrayAudioSampleSource(std::vector<float> samples) : samples(std::move(samples)) {}
    std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples.size()); }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;

    std::vector<float> samples;
};

// Bytes of a file read on demand with positioned reads, or bytes held in
// memory. Reads never fault: a file that shrinks after opening reads as
// zeros past its new end. Copies share the open file.
class MappedBytes {
public:
    static MappedBytes fromMemory(std::vector<std::uint8_t> bytes);
    // Throws zov::Error when the file cannot be opened.
    static MappedBytes fromFile(const std::filesystem::path& path);

    // Size when opened (or of the memory).
    std::int64_t size() const;
    // Reads up to `count` bytes at `offset` (clamped to size()); bytes the
    // file no longer holds are zero. Returns the number of bytes written.
    std::size_t read(std::int64_t offset, std::size_t count, void* destination) const;

private:
    struct Storage;
    std::shared_ptr<const Storage> storage_;
};

struct PcmWavLayout {
    std::int64_t dataOffset = 0;
    std::int64_t sampleCount = 0;

    // Where the samples of a 16-bit mono PCM WAV file at `sampleRate` lie;
    // nullopt for anything else.
    static std::optional<PcmWavLayout> parse(std::span<const std::uint8_t> data, std::int64_t sampleRate);
    static std::optional<PcmWavLayout> parse(const MappedBytes& data, std::int64_t sampleRate);
};

class DiskBackedAudioSampleSource final : public AudioSampleSource {
public:
    struct Pcm16 {
        std::int64_t dataOffset = 0;
    };
    struct Float32 {};
    using Encoding = std::variant<Pcm16, Float32>;

    // Raw native floats of a temporary file this source owns.
    DiskBackedAudioSampleSource(MappedBytes mappedData, std::filesystem::path fileURL);
    DiskBackedAudioSampleSource(MappedBytes mappedData, Encoding encoding,
                                std::optional<std::filesystem::path> temporaryFileURL, std::int64_t sampleCount);

    std::int64_t sampleCount() const override { return sampleCount_; }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;
    // Removes the temporary file, if any; never fails.
    void cleanup() const;

    const MappedBytes& mappedData() const { return mappedData_; }
    const Encoding& encoding() const { return encoding_; }
    const std::optional<std::filesystem::path>& temporaryFileURL() const { return temporaryFileURL_; }

private:
    MappedBytes mappedData_;
    Encoding encoding_;
    std::optional<std::filesystem::path> temporaryFileURL_;
    std::int64_t sampleCount_ = 0;
};

class AudioSourceError : public zov::Error {
public:
    static AudioSourceError processingFailed(const std::string& message) { return AudioSourceError(message); }
    const std::string& message() const { return message_; }

private:
    explicit AudioSourceError(const std::string& message)
        : zov::Error("Processing failed: " + message), message_(message) {}
    std::string message_;
};

enum class AudioSource { microphone, system };

class AudioSourceFactory {
public:
    AudioSourceFactory();

    struct Made {
        DiskBackedAudioSampleSource source;
        double loadDuration;  // seconds
    };
    // Throws AudioSourceError.
    Made makeDiskBackedSource(const std::filesystem::path& url, std::int64_t targetSampleRate) const;

    // Streams the file through the converter into the open descriptor;
    // returns the number of samples written. Throws AudioSourceError for
    // conversion and read failures.
    std::int64_t streamConvert(platform::media::AudioFile& audioFile, platform::media::Converter& converter,
                               int handle) const;
    // Same as makeDiskBackedSource's streaming path for an already open file.
    Made makeDiskBackedSource(platform::media::AudioFile& audioFile, std::int64_t targetSampleRate) const;

    static std::filesystem::path makeTemporaryURL();
    static AudioSourceError failedToAllocateBuffer(const std::string& name, std::int64_t requestedFrames);

private:
    AppLogger logger_;
};

}  // namespace zov::speech
