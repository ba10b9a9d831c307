#include "platform/media/looping_clip.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace zov::platform::media {

struct LoopingClip::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    int stream = -1;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    ~Impl() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }
};

LoopingClip::LoopingClip() : impl_(std::make_unique<Impl>()) {}
LoopingClip::~LoopingClip() = default;

bool LoopingClip::open(const std::filesystem::path& path) {
    auto& c = *impl_;
    if (avformat_open_input(&c.format, path.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(c.format, nullptr) < 0) return false;
    c.stream = av_find_best_stream(c.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (c.stream < 0) return false;
    const AVCodec* codec = avcodec_find_decoder(c.format->streams[c.stream]->codecpar->codec_id);
    if (!codec) return false;
    c.decoder = avcodec_alloc_context3(codec);
    if (avcodec_parameters_to_context(c.decoder, c.format->streams[c.stream]->codecpar) < 0) return false;
    return avcodec_open2(c.decoder, codec, nullptr) >= 0;
}

AVFrame* LoopingClip::next() {
    auto& c = *impl_;
    if (!c.decoder) return nullptr;
    for (int rounds = 0; rounds < 2; ++rounds) {
        for (;;) {
            int r = avcodec_receive_frame(c.decoder, c.frame);
            if (r == 0) return c.frame;
            if (r == AVERROR_EOF) break;
            if (r != AVERROR(EAGAIN)) return nullptr;
            if (av_read_frame(c.format, c.packet) < 0) {
                avcodec_send_packet(c.decoder, nullptr);
                continue;
            }
            if (c.packet->stream_index == c.stream) avcodec_send_packet(c.decoder, c.packet);
            av_packet_unref(c.packet);
        }
        av_seek_frame(c.format, c.stream, 0, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(c.decoder);
    }
    return nullptr;
}

int LoopingClip::width() const { return impl_->decoder ? impl_->decoder->width : 0; }
int LoopingClip::height() const { return impl_->decoder ? impl_->decoder->height : 0; }

}  // namespace zov::platform::media
