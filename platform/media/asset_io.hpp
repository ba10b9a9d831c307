#pragma once
// Reading a track's compressed samples unchanged and writing a new file from
// such samples and from PCM that the writer encodes (AAC, or 32-bit float in
// a CAF file). Decoded sound comes from `AudioSource` (decoding.hpp).
#include "platform/media/composition.hpp"

#include <memory>

namespace zov::platform::media {

// One compressed sample (a packet) of a track; opaque outside the library.
class Packet {
public:
    struct Impl;
    explicit Packet(std::unique_ptr<Impl> impl);
    ~Packet();
    double time() const;  // presentation time in seconds
    std::unique_ptr<Impl> impl;
};

class PacketReader {
public:
    // Throws PlatformError.
    PacketReader(const std::filesystem::path& path, int trackID);
    ~PacketReader();
    PacketReader(const PacketReader&) = delete;
    PacketReader& operator=(const PacketReader&) = delete;
    // The next sample of the track; null at the end. Throws on a read failure.
    std::unique_ptr<Packet> next();

    struct Impl;
    std::unique_ptr<Impl> impl;
};

enum class AudioCodec { aac, float32 };

class AssetWriter {
public:
    // `muxer` "mp4" or "caf"; throws PlatformError.
    AssetWriter(const std::filesystem::path& out, const char* muxer, bool optimizeForNetworkUse);
    ~AssetWriter();  // a writer not finished removes its file
    AssetWriter(const AssetWriter&) = delete;
    AssetWriter& operator=(const AssetWriter&) = delete;

    // Inputs; each returns the input's number.
    int addPassthroughInput(const PacketReader& from, const Transform& transform);
    int addAudioInput(AudioCodec codec, int rate, int channels);

    void startWriting();                                    // throws
    void append(int input, Packet& packet);                 // throws
    void appendAudio(int input, const float* interleaved, int frames);  // throws
    void finishWriting();                                   // throws
    void cancelWriting();                                   // removes the file

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zov::platform::media
