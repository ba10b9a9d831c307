#include "platform/camera/camera.hpp"
#include "platform/media/decoding.hpp"
#include "platform/media/looping_clip.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <vector>

namespace zov::platform::camera {

struct CaptureSession::Impl {
    media::LoopingClip clip;
    SwsContext* sws = nullptr;
    ~Impl() { sws_freeContext(sws); }
    bool open(const std::filesystem::path& path) {
        av_log_set_level(AV_LOG_QUIET);
        return clip.open(path);
    }
    AVFrame* next() { return clip.next(); }
};

std::shared_ptr<CaptureSession> CaptureSession::openDefault(desktop::Desktop& desktop) {
    auto clip = desktop.cameraClip();
    if (!clip) return nullptr;
    std::shared_ptr<CaptureSession> s(new CaptureSession());
    s->impl_ = std::make_unique<Impl>();
    if (!s->impl_->open(*clip)) return nullptr;
    return s;
}

CaptureSession::~CaptureSession() = default;

void CaptureSession::startRunning() {
    std::lock_guard lock(mutex_);
    running_ = true;
}

void CaptureSession::stopRunning() {
    std::lock_guard lock(mutex_);
    running_ = false;
}

bool CaptureSession::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

int CaptureSession::width() const { return impl_->clip.width(); }
int CaptureSession::height() const { return impl_->clip.height(); }

std::optional<graphics::Image> CaptureSession::nextFrame() {
    std::lock_guard lock(mutex_);
    if (!running_) return std::nullopt;
    AVFrame* f = impl_->next();
    if (!f) return std::nullopt;
    impl_->sws = sws_getCachedContext(impl_->sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                      f->height, AV_PIX_FMT_RGB0, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!impl_->sws) return std::nullopt;
    // The scaler writes into padded lines; the image takes them packed.
    media::Picture padded;
    padded.allocate(f->width, f->height);
    std::uint8_t* planes[4] = {padded.bgra.data(), nullptr, nullptr, nullptr};
    int strides[4] = {padded.stride, 0, 0, 0};
    sws_scale(impl_->sws, f->data, f->linesize, 0, f->height, planes, strides);
    const std::size_t row = static_cast<std::size_t>(f->width) * 4;
    std::vector<std::uint8_t> bytes(row * f->height);
    for (int y = 0; y < f->height; ++y) std::memcpy(bytes.data() + row * y, padded.line(y), row);
    return graphics::Image::fromRgbx(f->width, f->height, bytes.data());
}

}  // namespace zov::platform::camera
