#pragma once
// A video file decoded picture by picture, starting over at its end: what
// stands in for a camera or a window's picture here.
#include <filesystem>
#include <memory>

struct AVFrame;

namespace zov::platform::media {

class LoopingClip {
public:
    LoopingClip();
    ~LoopingClip();
    LoopingClip(const LoopingClip&) = delete;
    LoopingClip& operator=(const LoopingClip&) = delete;

    // False when the file holds no decodable video stream.
    bool open(const std::filesystem::path& path);
    // The next picture (owned by the clip, valid until the next call), or
    // nullptr when the clip holds none.
    AVFrame* next();
    int width() const;
    int height() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zov::platform::media
