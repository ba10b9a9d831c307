#include "platform/media/decoding.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zov::platform::media {

std::string libraryErrorText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

void throwMedia(const std::string& description, int libraryCode) {
    throw mediaFailure(description, -11800, libraryCode);
}

namespace {

void openStream(const std::filesystem::path& path, int stream, AVFormatContext*& format, AVCodecContext*& decoder) {
    av_log_set_level(AV_LOG_QUIET);
    int r = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    if (r < 0) throwMedia("Cannot Open", r);
    r = avformat_find_stream_info(format, nullptr);
    if (r < 0) throwMedia("Cannot Open", r);
    if (stream < 0 || stream >= static_cast<int>(format->nb_streams)) throwMedia("Cannot Open", AVERROR_STREAM_NOT_FOUND);
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard = static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    if (!codec) throwMedia("Cannot Decode", AVERROR_DECODER_NOT_FOUND);
    decoder = avcodec_alloc_context3(codec);
    r = avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar);
    if (r < 0) throwMedia("Cannot Decode", r);
    decoder->thread_count = 2;
    r = avcodec_open2(decoder, codec, nullptr);
    if (r < 0) throwMedia("Cannot Decode", r);
}

}  // namespace

// ---- pictures

VideoSource::VideoSource(const std::filesystem::path& path, int streamIndex) : stream_(streamIndex) {
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    try {
        openStream(path, streamIndex, format_, decoder_);
    } catch (...) {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&decoder_);
        avformat_close_input(&format_);
        throw;
    }
    timeBase_ = av_q2d(format_->streams[stream_]->time_base);
}

VideoSource::~VideoSource() {
    sws_freeContext(sws_);
    sws_ = nullptr;
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&decoder_);
    avformat_close_input(&format_);
}

void VideoSource::seek(double t) {
    const auto ts = static_cast<std::int64_t>(std::max(0.0, t) / timeBase_);
    av_seek_frame(format_, stream_, ts, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(decoder_);
    current_.reset();
    pending_.reset();
    ended_ = flushed_ = false;
}

bool VideoSource::decodeNext() {
    while (!ended_) {
        int r = avcodec_receive_frame(decoder_, frame_);
        if (r == 0) {
            std::shared_ptr<Picture> p;
            for (auto& pooled : pool_)
                if (pooled.use_count() == 1 && pooled->width == frame_->width && pooled->height == frame_->height) {
                    p = pooled;
                    break;
                }
            if (!p) {
                p = std::make_shared<Picture>();
                p->allocate(frame_->width, frame_->height);
                if (pool_.size() < 12) pool_.push_back(p);
            }
            p->orientation = 1;
            if (const AVDictionaryEntry* o = av_dict_get(frame_->metadata, "Orientation", nullptr, 0))
                p->orientation = std::atoi(o->value);
            const std::int64_t pts = frame_->best_effort_timestamp;
            p->time = pts == AV_NOPTS_VALUE ? (current_ ? current_->time : 0) : pts * timeBase_;
            sws_ = sws_getCachedContext(sws_, frame_->width, frame_->height, static_cast<AVPixelFormat>(frame_->format),
                                        p->width, p->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
            if (!sws_) throwMedia("Cannot Decode", AVERROR(EINVAL));
            std::uint8_t* dst[4] = {p->bgra.data(), nullptr, nullptr, nullptr};
            int dstStride[4] = {p->stride, 0, 0, 0};
            sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, dst, dstStride);
            av_frame_unref(frame_);
            pending_ = std::move(p);
            return true;
        }
        if (r == AVERROR_EOF) {
            ended_ = true;
            break;
        }
        if (r != AVERROR(EAGAIN)) throwMedia("Cannot Decode", r);
        if (flushed_) {
            ended_ = true;
            break;
        }
        r = av_read_frame(format_, packet_);
        if (r < 0) {
            flushed_ = true;
            avcodec_send_packet(decoder_, nullptr);
            continue;
        }
        if (packet_->stream_index == stream_) {
            int s = avcodec_send_packet(decoder_, packet_);
            if (s < 0 && s != AVERROR(EAGAIN) && s != AVERROR_INVALIDDATA) {
                av_packet_unref(packet_);
                throwMedia("Cannot Decode", s);
            }
        }
        av_packet_unref(packet_);
    }
    return false;
}

std::shared_ptr<Picture> VideoSource::pictureAt(double t) {
    constexpr double eps = 1e-6;
    if (current_ && t + eps < current_->time) seek(t);
    else if (pending_ && t > pending_->time + 2.0) seek(t);
    else if (lastAsked_ >= 0 && t + eps < lastAsked_ && !current_) seek(t);
    lastAsked_ = t;
    for (;;) {
        if (!pending_ && !decodeNext()) break;
        if (pending_->time <= t + eps) {
            current_ = std::move(pending_);
            pending_.reset();
            continue;
        }
        break;
    }
    return current_ ? current_ : pending_;
}

// ---- sound

AudioSource::AudioSource(const std::filesystem::path& path, int streamIndex, int rate, int channels)
    : stream_(streamIndex), rate_(rate), channels_(channels) {
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    try {
        openStream(path, streamIndex, format_, decoder_);
    } catch (...) {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&decoder_);
        avformat_close_input(&format_);
        throw;
    }
    timeBase_ = av_q2d(format_->streams[stream_]->time_base);
    if (decoder_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int n = std::max(decoder_->ch_layout.nb_channels, 1);
        av_channel_layout_uninit(&decoder_->ch_layout);
        av_channel_layout_default(&decoder_->ch_layout, n);
    }
}

AudioSource::~AudioSource() {
    swr_free(&swr_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&decoder_);
    avformat_close_input(&format_);
}

bool AudioSource::decodeInto(std::vector<float>& out, double& firstTime) {
    resumable_ = false;
    out.clear();
    firstTime = NAN;
    std::function<void(AVFrame*)> convert = [&](AVFrame* f) {
        // Formats whose frames carry their own headers (MPEG audio) may change
        // channels, sample type or rate between frames: the converter set up
        // for the earlier ones is emptied and set up anew.
        if (swr_ && f &&
            (f->ch_layout.nb_channels != inChannels_ || f->format != inFormat_ || f->sample_rate != inRate_)) {
            if (f->ch_layout.nb_channels < 1 || f->sample_rate < 1) throwMedia("Cannot Decode", AVERROR_INVALIDDATA);
            convert(nullptr);
            swr_free(&swr_);
        }
        if (!swr_) {
            AVChannelLayout layout;
            av_channel_layout_default(&layout, channels_);
            AVChannelLayout in{};
            av_channel_layout_copy(&in, f ? &f->ch_layout : &decoder_->ch_layout);
            if (in.order == AV_CHANNEL_ORDER_UNSPEC) {
                const int n = std::max(in.nb_channels, 1);
                av_channel_layout_uninit(&in);
                av_channel_layout_default(&in, n);
            }
            int r = swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_FLT, rate_, &in,
                                        f ? static_cast<AVSampleFormat>(f->format) : decoder_->sample_fmt,
                                        f ? f->sample_rate : decoder_->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&in);
            if (r < 0 || swr_init(swr_) < 0) throwMedia("Cannot Decode", r < 0 ? r : AVERROR(EINVAL));
            inChannels_ = f ? f->ch_layout.nb_channels : decoder_->ch_layout.nb_channels;
            inFormat_ = f ? f->format : decoder_->sample_fmt;
            inRate_ = f ? f->sample_rate : decoder_->sample_rate;
        }
        const int room = swr_get_out_samples(swr_, f ? f->nb_samples : 0) + 64;
        if (room <= 0) return;
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(room) * channels_);
        std::uint8_t* dst[1] = {reinterpret_cast<std::uint8_t*>(out.data() + at)};
        const int n = f ? swr_convert(swr_, dst, room, const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples)
                        : swr_convert(swr_, dst, room, nullptr, 0);
        if (n < 0) throwMedia("Cannot Decode", n);
        out.resize(at + static_cast<std::size_t>(n) * channels_);
    };
    while (!ended_) {
        int r = avcodec_receive_frame(decoder_, frame_);
        if (r == 0) {
            if (frame_->pts != AV_NOPTS_VALUE) firstTime = frame_->pts * timeBase_;
            convert(frame_);
            av_frame_unref(frame_);
            return true;
        }
        if (r == AVERROR_EOF) {
            ended_ = true;
            if (swr_) convert(nullptr);
            return !out.empty();
        }
        if (r != AVERROR(EAGAIN)) throwMedia("Cannot Decode", r);
        r = av_read_frame(format_, packet_);
        if (r == AVERROR_EOF) {
            avcodec_send_packet(decoder_, nullptr);
            continue;
        }
        if (r < 0) throwMedia("Cannot Read", r);
        if (packet_->stream_index == stream_) {
            int s = avcodec_send_packet(decoder_, packet_);
            if (s < 0 && s != AVERROR(EAGAIN)) {
                av_packet_unref(packet_);
                throwMedia("Cannot Decode", s);
            }
        }
        av_packet_unref(packet_);
    }
    return false;
}

void AudioSource::read(double start, std::int64_t frames, const std::function<void(const float*, int)>& sink) {
    if (frames <= 0) return;
    start = std::max(0.0, start);
    const auto target = static_cast<std::int64_t>(std::llround(start * rate_));
    std::int64_t delivered = 0;
    std::vector<float> leftover;
    if (resumable_ && target == resumeAt_) {
        const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(carry_.size()) / channels_, frames);
        if (n > 0) sink(carry_.data(), static_cast<int>(n));
        delivered = n;
        leftover.assign(carry_.begin() + n * channels_, carry_.end());
    } else {
        av_seek_frame(format_, stream_, static_cast<std::int64_t>(start / timeBase_), AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(decoder_);
        swr_free(&swr_);
        ended_ = false;
        position_ = -1;
    }
    std::vector<float> chunk;
    double t = 0;
    while (delivered < frames && decodeInto(chunk, t)) {
        if (position_ < 0) position_ = std::isfinite(t) ? std::llround(t * rate_) : 0;
        std::int64_t n = static_cast<std::int64_t>(chunk.size()) / channels_;
        const std::int64_t skip = std::clamp<std::int64_t>(target - position_, 0, n);
        position_ += n;
        const std::int64_t used = std::min(n - skip, frames - delivered);
        if (used > 0) sink(chunk.data() + skip * channels_, static_cast<int>(used));
        delivered += used;
        leftover.assign(chunk.begin() + (skip + used) * channels_, chunk.end());
    }
    std::vector<float> silence(4096 * static_cast<std::size_t>(channels_), 0.0f);
    while (delivered < frames) {
        const int n = static_cast<int>(std::min<std::int64_t>(4096, frames - delivered));
        sink(silence.data(), n);
        delivered += n;
    }
    carry_ = std::move(leftover);
    resumeAt_ = target + frames;
    resumable_ = true;
}

void AudioSource::readAll(const std::function<void(const float*, int)>& sink) {
    std::vector<float> chunk;
    double t = 0;
    while (decodeInto(chunk, t))
        if (!chunk.empty()) sink(chunk.data(), static_cast<int>(chunk.size() / channels_));
}

// ---- picture helpers

void fitWithin(int w, int h, int maxW, int maxH, int& outW, int& outH) {
    double s = std::min({1.0, static_cast<double>(maxW) / std::max(w, 1), static_cast<double>(maxH) / std::max(h, 1)});
    outW = std::max(1, static_cast<int>(std::lround(w * s)));
    outH = std::max(1, static_cast<int>(std::lround(h * s)));
}

Picture scalePicture(const Picture& p, int width, int height) {
    if (width == p.width && height == p.height) {
        Picture same = p;
        same.orientation = 1;
        return same;
    }
    Picture out;
    out.time = p.time;
    out.allocate(width, height);
    SwsContext* sws = sws_getContext(p.width, p.height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_BGRA, SWS_AREA,
                                     nullptr, nullptr, nullptr);
    if (!sws) throwMedia("Cannot Decode", AVERROR(EINVAL));
    const std::uint8_t* src[4] = {p.bgra.data(), nullptr, nullptr, nullptr};
    int srcStride[4] = {p.stride, 0, 0, 0};
    std::uint8_t* dst[4] = {out.bgra.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {out.stride, 0, 0, 0};
    sws_scale(sws, src, srcStride, 0, p.height, dst, dstStride);
    sws_freeContext(sws);
    return out;
}

Picture rotatePicture(const Picture& p, int degrees) {
    degrees = ((degrees % 360) + 360) % 360;
    if (degrees == 0) return p;
    Picture out;
    out.time = p.time;
    const bool swap = degrees != 180;
    out.allocate(swap ? p.height : p.width, swap ? p.width : p.height);
    for (int y = 0; y < p.height; ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(p.line(y));
        for (int x = 0; x < p.width; ++x) {
            int dx, dy;
            if (degrees == 90) dx = p.height - 1 - y, dy = x;
            else if (degrees == 180) dx = p.width - 1 - x, dy = p.height - 1 - y;
            else dx = y, dy = p.width - 1 - x;
            reinterpret_cast<std::uint32_t*>(out.line(dy))[dx] = src[x];
        }
    }
    return out;
}

}  // namespace zov::platform::media
