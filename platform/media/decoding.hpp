#pragma once
// Decoding one track of a file at chosen times: pictures as BGRA frames at the
// track's natural size, sound as interleaved float at a chosen rate and
// channel count. Shared by the export, the readers and the still pictures.
#include "platform/media/composition.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct SwrContext;

namespace zov::platform::media {

// A library error code as a PlatformError in the media domain.
[[noreturn]] void throwMedia(const std::string& description, int libraryCode);
std::string libraryErrorText(int code);

// The scaler's vector code reads and writes whole blocks, past the end of a
// line and past the last line: every picture buffer has lines of a multiple of
// the widest block and spare bytes after the last line.
inline constexpr int kPictureAlignment = 64;
inline constexpr int kPictureSpare = 256;
inline int pictureStride(int width) {
    return (width * 4 + kPictureAlignment - 1) / kPictureAlignment * kPictureAlignment;
}

struct Picture {
    int width = 0, height = 0;
    int stride = 0;  // bytes from one line to the next
    double time = 0;  // seconds
    int orientation = 1;  // the picture's stored orientation tag (1 upright)
    std::vector<std::uint8_t> bgra;  // lines of `stride` bytes, spare bytes after the last
    // Sizes the picture with padded lines (contents unset).
    void allocate(int w, int h) {
        width = w;
        height = h;
        stride = pictureStride(w);
        bgra.assign(static_cast<std::size_t>(stride) * h + kPictureSpare, 0);
    }
    std::uint8_t* line(int y) { return bgra.data() + static_cast<std::size_t>(y) * stride; }
    const std::uint8_t* line(int y) const { return bgra.data() + static_cast<std::size_t>(y) * stride; }
    Frame frame() { return Frame{width, height, stride, bgra.data()}; }
};

class VideoSource {
public:
    // Throws PlatformError.
    VideoSource(const std::filesystem::path& path, int streamIndex);
    ~VideoSource();
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;

    // The picture shown at t seconds: the last one starting at or before t,
    // the first one when t is before every picture; null when the track has
    // none. Seeks when t goes back or jumps ahead.
    std::shared_ptr<Picture> pictureAt(double t);

private:
    bool decodeNext();  // into pending_; false at the end
    void seek(double t);
    AVFormatContext* format_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    SwsContext* sws_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int stream_;
    double timeBase_ = 0;
    bool ended_ = false, flushed_ = false;
    std::shared_ptr<Picture> current_, pending_;
    std::vector<std::shared_ptr<Picture>> pool_;  // reused when nobody else holds them
    double lastAsked_ = -1;
};

class AudioSource {
public:
    // Decodes to interleaved float at `rate` with `channels`. Throws
    // PlatformError.
    AudioSource(const std::filesystem::path& path, int streamIndex, int rate, int channels);
    ~AudioSource();
    AudioSource(const AudioSource&) = delete;
    AudioSource& operator=(const AudioSource&) = delete;

    // Delivers exactly `frames` frames starting at `start` seconds (silence
    // past the end of the stream) in chunks. A read that starts where the
    // last one ended goes on without seeking. Throws PlatformError when
    // reading or decoding fails.
    void read(double start, std::int64_t frames, const std::function<void(const float*, int)>& sink);
    // Everything from the start to the end of the stream. Throws on failure.
    void readAll(const std::function<void(const float*, int)>& sink);
    // The next decoded chunk in stream order (replacing `out`) and the time of
    // its first frame (NaN when unknown); false at the end. Throws on failure.
    bool decodeInto(std::vector<float>& out, double& firstTime);
    int channels() const { return channels_; }
    int rate() const { return rate_; }

private:
    AVFormatContext* format_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int stream_, rate_, channels_;
    int inChannels_ = 0, inFormat_ = -1, inRate_ = 0;  // what swr_ reads
    double timeBase_ = 0;
    bool ended_ = false;
    // Where the last read ended (in frames at `rate_`), the decoded frames it
    // left over and the stream position after them; valid while `resumable_`.
    bool resumable_ = false;
    std::int64_t resumeAt_ = 0, position_ = -1;
    std::vector<float> carry_;
};

// Fits w x h within maxW x maxH, aspect kept, never enlarged; at least 1.
void fitWithin(int w, int h, int maxW, int maxH, int& outW, int& outH);
// Scales a BGRA picture to the given size (area-averaging filter).
Picture scalePicture(const Picture& p, int width, int height);
// Turns a picture clockwise by 90, 180 or 270 degrees.
Picture rotatePicture(const Picture& p, int clockwiseDegrees);

}  // namespace zov::platform::media
