#include "platform/camera/camera.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <vector>

namespace zov::platform::camera {

struct CaptureSession::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    SwsContext* sws = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    int stream = -1;
    ~Impl() {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }
    bool open(const std::filesystem::path& path) {
        av_log_set_level(AV_LOG_QUIET);
        if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
        if (avformat_find_stream_info(format, nullptr) < 0) return false;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream < 0) return false;
        const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
        if (!codec) return false;
        decoder = avcodec_alloc_context3(codec);
        if (avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar) < 0) return false;
        return avcodec_open2(decoder, codec, nullptr) >= 0;
    }
    AVFrame* next() {
        for (int rounds = 0; rounds < 2; ++rounds) {
            for (;;) {
                int r = avcodec_receive_frame(decoder, frame);
                if (r == 0) return frame;
                if (r == AVERROR_EOF) break;
                if (r != AVERROR(EAGAIN)) return nullptr;
                if (av_read_frame(format, packet) < 0) {
                    avcodec_send_packet(decoder, nullptr);
                    continue;
                }
                if (packet->stream_index == stream) avcodec_send_packet(decoder, packet);
                av_packet_unref(packet);
            }
            av_seek_frame(format, stream, 0, AVSEEK_FLAG_BACKWARD);
            avcodec_flush_buffers(decoder);
        }
        return nullptr;
    }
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

int CaptureSession::width() const { return impl_->decoder->width; }
int CaptureSession::height() const { return impl_->decoder->height; }

std::optional<graphics::Image> CaptureSession::nextFrame() {
    std::lock_guard lock(mutex_);
    if (!running_) return std::nullopt;
    AVFrame* f = impl_->next();
    if (!f) return std::nullopt;
    impl_->sws = sws_getCachedContext(impl_->sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                      f->height, AV_PIX_FMT_RGB0, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!impl_->sws) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(f->width) * f->height * 4);
    std::uint8_t* planes[1] = {bytes.data()};
    int strides[1] = {f->width * 4};
    sws_scale(impl_->sws, f->data, f->linesize, 0, f->height, planes, strides);
    return graphics::Image::fromRgbx(f->width, f->height, bytes.data());
}

}  // namespace zov::platform::camera
