#include "platform/media/composition.hpp"

#include "platform/media/decoding.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <thread>

namespace zov::platform::media {

PlatformError mediaFailure(const std::string& description, long code, int libraryCode, const std::string& libraryText) {
    auto underlying = std::make_exception_ptr(
        PlatformError(kOSStatusDomain, libraryCode, libraryText.empty() ? libraryErrorText(libraryCode) : libraryText));
    return PlatformError(kAVErrorDomain, code, description, underlying);
}

std::string platformErrorText(const PlatformError& error) {
    std::string text = std::string(error.what()) + " [" + error.domain() + " " + std::to_string(error.code()) + "]";
    if (error.underlying()) {
        try {
            std::rethrow_exception(error.underlying());
        } catch (const PlatformError& u) {
            text += " (" + u.domain() + " " + std::to_string(u.code()) + ")";
        } catch (...) {
        }
    }
    return text;
}

double roundedTime(double seconds, int scale) {
    if (!std::isfinite(seconds)) return 0;
    return std::round(seconds * scale) / scale;
}

int exportFrameRate(double nominal) {
    if (!(nominal > 1)) return 30;
    return static_cast<int>(std::min(std::round(nominal), 60.0));
}

// ---- transform

int Transform::clockwiseDegrees() const {
    const double ccw = av_display_rotation_get(matrix);
    if (!std::isfinite(ccw)) return 0;
    int d = static_cast<int>(std::lround(-ccw));
    d = ((d % 360) + 360) % 360;
    return (d + 45) / 90 * 90 % 360;
}

bool Transform::isIdentity() const { return *this == Transform{}; }

bool Transform::operator==(const Transform& o) const { return std::memcmp(matrix, o.matrix, sizeof matrix) == 0; }

// ---- asset

std::shared_ptr<const Asset> Asset::load(const std::filesystem::path& path) {
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* format = nullptr;
    int r = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    if (r < 0) throw mediaFailure("Cannot Open", -11829, r);
    r = avformat_find_stream_info(format, nullptr);
    if (r < 0) {
        avformat_close_input(&format);
        throw mediaFailure("Cannot Open", -11829, r);
    }
    auto asset = std::make_shared<Asset>();
    asset->path_ = path;
    double longest = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* st = format->streams[i];
        TrackInfo t;
        t.id = static_cast<int>(i) + 1;
        const auto type = st->codecpar->codec_type;
        const bool attachedPicture = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        t.type = type == AVMEDIA_TYPE_VIDEO && !attachedPicture ? MediaType::video
                 : type == AVMEDIA_TYPE_AUDIO                   ? MediaType::audio
                                                                : MediaType::other;
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0) t.duration = st->duration * av_q2d(st->time_base);
        if (t.type == MediaType::video) {
            t.naturalWidth = st->codecpar->width;
            t.naturalHeight = st->codecpar->height;
            AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
            t.nominalFrameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
            if (const std::uint8_t* m = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr))
                std::memcpy(t.preferredTransform.matrix, m, sizeof t.preferredTransform.matrix);
        } else if (t.type == MediaType::audio) {
            t.channels = st->codecpar->ch_layout.nb_channels;
            t.sampleRate = st->codecpar->sample_rate;
        }
        longest = std::max(longest, t.duration);
        asset->tracks_.push_back(t);
    }
    asset->duration_ = format->duration != AV_NOPTS_VALUE && format->duration > 0
                           ? static_cast<double>(format->duration) / AV_TIME_BASE
                           : longest;
    avformat_close_input(&format);
    return asset;
}

std::vector<TrackInfo> Asset::tracks(MediaType type) const {
    std::vector<TrackInfo> out;
    for (const auto& t : tracks_)
        if (t.type == type) out.push_back(t);
    return out;
}

// ---- composition

namespace {
constexpr double kEps = 1e-9;

const TrackInfo* findTrack(const Asset& asset, int id) {
    for (const auto& t : asset.tracks())
        if (t.id == id) return &t;
    return nullptr;
}
}  // namespace

void CompositionTrack::splitAt(double t) {
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        Segment& s = segments_[i];
        if (s.at + kEps < t && t < s.end() - kEps) {
            Segment second = s;
            const double first = t - s.at;
            const double ratio = s.duration > 0 ? s.sourceDuration / s.duration : 1;
            s.duration = first;
            s.sourceDuration = first * ratio;
            second.at = t;
            second.duration -= first;
            second.sourceStart += first * ratio;
            second.sourceDuration -= first * ratio;
            segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(i) + 1, second);
            return;
        }
    }
}

void CompositionTrack::insertTimeRange(const std::shared_ptr<const Asset>& asset, int sourceTrack, double start,
                                       double duration, double at) {
    const TrackInfo* info = asset ? findTrack(*asset, sourceTrack) : nullptr;
    if (!info || info->type != type_) throw mediaFailure("Operation Stopped", -11838, AVERROR_STREAM_NOT_FOUND);
    const double length = info->duration > 0 ? info->duration : asset->duration();
    if (!std::isfinite(start) || !std::isfinite(duration) || !std::isfinite(at) || start < -kEps ||
        start >= length - kEps || duration <= 0 || at < -kEps)
        throw mediaFailure("Operation Stopped", -11838, AVERROR(EINVAL), "The time range lies outside the track.");
    duration = std::min(duration, length - start);
    at = std::max(at, 0.0);
    Segment s{asset, sourceTrack, std::max(start, 0.0), duration, at, duration};
    const double end = this->end();
    if (at > end + kEps) {
        segments_.push_back(Segment{nullptr, 0, 0, at - end, end, at - end});
        segments_.push_back(s);
        return;
    }
    splitAt(at);
    for (auto& seg : segments_)
        if (seg.at >= at - kEps) seg.at += duration;
    auto pos = std::find_if(segments_.begin(), segments_.end(), [&](const Segment& g) { return g.at >= at - kEps; });
    segments_.insert(pos, s);
}

void CompositionTrack::scaleTimeRange(double start, double duration, double toDuration) {
    if (!(duration > 0) || !(toDuration > 0) || !std::isfinite(toDuration)) return;
    const double end = start + duration;
    splitAt(start);
    splitAt(end);
    const double factor = toDuration / duration;
    for (auto& s : segments_) {
        if (s.at >= end - kEps) s.at += toDuration - duration;
        else if (s.at >= start - kEps) {
            s.at = start + (s.at - start) * factor;
            s.duration *= factor;
        }
    }
}

const Segment* CompositionTrack::segmentAt(double t) const {
    for (const auto& s : segments_)
        if (s.at <= t + kEps && t < s.end() - kEps) return &s;
    return nullptr;
}

CompositionTrack* Composition::addMutableTrack(MediaType type) {
    if (type == MediaType::other) return nullptr;
    tracks_.emplace_back(static_cast<int>(tracks_.size()) + 1, type);
    return &tracks_.back();
}

const CompositionTrack* Composition::track(int id) const {
    for (const auto& t : tracks_)
        if (t.trackID() == id) return &t;
    return nullptr;
}

double Composition::duration() const {
    double d = 0;
    for (const auto& t : tracks_) d = std::max(d, t.end());
    return d;
}

// ---- export

std::unique_ptr<ExportSession> ExportSession::make(const Composition& composition) {
    return std::unique_ptr<ExportSession>(new ExportSession(composition));
}

namespace {

void compositionCheck(int r, const char* what) {
    if (r < 0) throwMedia(what, r);
}

struct Encoder {
    AVCodecContext* ctx = nullptr;
    AVStream* stream = nullptr;
    ~Encoder() { avcodec_free_context(&ctx); }
};

struct Writer {
    AVFormatContext* out = nullptr;
    AVPacket* packet = av_packet_alloc();
    std::filesystem::path path;
    bool finished = false;
    ~Writer() {
        av_packet_free(&packet);
        if (out) {
            if (out->pb) avio_closep(&out->pb);
            avformat_free_context(out);
        }
        if (!finished) {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    }
    void send(Encoder& e, AVFrame* f) {
        compositionCheck(avcodec_send_frame(e.ctx, f), "Cannot Encode");
        for (;;) {
            int r = avcodec_receive_packet(e.ctx, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            compositionCheck(r, "Cannot Encode");
            // Every picture lasts one frame, the last one too (else its sample is cut).
            if (e.ctx->codec_type == AVMEDIA_TYPE_VIDEO && packet->duration <= 0) packet->duration = 1;
            av_packet_rescale_ts(packet, e.ctx->time_base, e.stream->time_base);
            packet->stream_index = e.stream->index;
            compositionCheck(av_interleaved_write_frame(out, packet), "Cannot Save");
        }
    }
};

struct AudioPlan {
    const CompositionTrack* track;
    int rate, channels;
    Encoder enc;
};

using SourceKey = std::pair<std::string, int>;

// One audio track's sound, encoded a stretch at a time so that its packets
// go to the file interleaved with the picture's.
class AudioWriter {
public:
    AudioWriter(Writer& w, AudioPlan& a)
        : w_(w), a_(a), size_(a.enc.ctx->frame_size > 0 ? a.enc.ctx->frame_size : 1024), frame_(av_frame_alloc()),
          silence_(4096 * static_cast<std::size_t>(a.channels), 0.0f) {}
    ~AudioWriter() { av_frame_free(&frame_); }
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Writes the sound up to at least `seconds` (a second beyond, so that
    // sources are read in long runs).
    void advance(double seconds) {
        if (position_ >= std::llround(seconds * a_.rate)) return;
        writeUntil(std::llround((seconds + 1) * a_.rate));
    }
    void finish() {
        writeUntil(std::numeric_limits<std::int64_t>::max());
        flush(true);
        w_.send(a_.enc, nullptr);
    }

private:
    void flush(bool all) {
        std::size_t used = 0;
        while (pending_.size() - used >= static_cast<std::size_t>(size_) * a_.channels ||
               (all && pending_.size() > used)) {
            const int n = static_cast<int>(std::min<std::size_t>(size_, (pending_.size() - used) / a_.channels));
            av_frame_unref(frame_);
            frame_->nb_samples = n;
            frame_->format = AV_SAMPLE_FMT_FLTP;
            frame_->sample_rate = a_.rate;
            av_channel_layout_default(&frame_->ch_layout, a_.channels);
            compositionCheck(av_frame_get_buffer(frame_, 0), "Cannot Encode");
            for (int c = 0; c < a_.channels; ++c) {
                auto* plane = reinterpret_cast<float*>(frame_->data[c]);
                for (int i = 0; i < n; ++i) plane[i] = pending_[used + static_cast<std::size_t>(i) * a_.channels + c];
            }
            frame_->pts = pts_;
            pts_ += n;
            used += static_cast<std::size_t>(n) * a_.channels;
            w_.send(a_.enc, frame_);
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    }
    void sink(const float* data, int frames) {
        pending_.insert(pending_.end(), data, data + static_cast<std::size_t>(frames) * a_.channels);
        flush(false);
    }
    void pad(std::int64_t frames) {
        while (frames > 0) {
            const int n = static_cast<int>(std::min<std::int64_t>(4096, frames));
            sink(silence_.data(), n);
            frames -= n;
        }
    }
    // Walks the segments from where the last call stopped up to `target` frames.
    void writeUntil(std::int64_t target) {
        const auto& segments = a_.track->segments();
        const auto into = [this](const float* d, int n) { sink(d, n); };
        while (segment_ < segments.size() && position_ < target) {
            const Segment& s = segments[segment_];
            if (done_ == 0) {
                const std::int64_t start = std::llround(s.at * a_.rate);
                pad(start - position_);
                position_ = std::max(position_, start);
            }
            const std::int64_t length = std::llround(s.duration * a_.rate);
            const std::int64_t n = std::min(length - done_, std::max<std::int64_t>(target - position_, 0));
            if (n > 0) {
                if (s.empty()) {
                    pad(n);
                } else {
                    auto& src = sources_[{s.asset->path().string(), s.sourceTrack}];
                    if (!src)
                        src = std::make_unique<AudioSource>(s.asset->path(), s.sourceTrack - 1, a_.rate, a_.channels);
                    src->read(s.sourceStart + static_cast<double>(done_) / a_.rate, n, into);
                }
            }
            done_ += std::max<std::int64_t>(n, 0);
            position_ += std::max<std::int64_t>(n, 0);
            if (done_ >= length) {
                ++segment_;
                done_ = 0;
            }
        }
    }

    Writer& w_;
    AudioPlan& a_;
    const int size_;
    AVFrame* frame_;
    std::vector<float> silence_, pending_;
    std::int64_t pts_ = 0;
    std::map<SourceKey, std::unique_ptr<AudioSource>> sources_;
    std::size_t segment_ = 0;
    std::int64_t done_ = 0, position_ = 0;  // frames of the current segment written; frames written in all
};

}  // namespace

void ExportSession::exportTo(const std::filesystem::path& outPath) const {
    av_log_set_level(AV_LOG_QUIET);
    const Composition& c = composition_;
    const double duration = c.duration();

    const CompositionTrack* plainVideo = nullptr;
    const TrackInfo* plainInfo = nullptr;
    for (const auto& t : c.tracks()) {
        if (t.mediaType() != MediaType::video) continue;
        for (const auto& s : t.segments())
            if (!s.empty()) {
                plainVideo = &t;
                plainInfo = findTrack(*s.asset, s.sourceTrack);
                break;
            }
        if (plainVideo) break;
    }
    const bool hasVideo = videoComposition.has_value() || plainVideo;
    int width = 0, height = 0, fps = 30;
    if (videoComposition) {
        width = videoComposition->renderWidth;
        height = videoComposition->renderHeight;
        fps = std::clamp(videoComposition->framesPerSecond, 1, 240);
        if (width < 2 || height < 2 || width > 16384 || height > 16384)
            throw mediaFailure("Cannot Encode", -11833, AVERROR(EINVAL), "The render size is not usable.");
    } else if (plainVideo) {
        width = std::max(2, static_cast<int>(plainInfo->naturalWidth) / 2 * 2);
        height = std::max(2, static_cast<int>(plainInfo->naturalHeight) / 2 * 2);
        fps = exportFrameRate(plainInfo->nominalFrameRate);
    }

    std::vector<std::unique_ptr<AudioPlan>> audio;
    for (const auto& t : c.tracks()) {
        if (t.mediaType() != MediaType::audio) continue;
        for (const auto& s : t.segments())
            if (!s.empty()) {
                const TrackInfo* info = findTrack(*s.asset, s.sourceTrack);
                const int rate = info && info->sampleRate >= 8000 && info->sampleRate <= 96000 ? info->sampleRate : 48000;
                const int channels = info ? std::clamp(info->channels, 1, 2) : 2;
                audio.push_back(std::make_unique<AudioPlan>(AudioPlan{&t, rate, channels, {}}));
                break;
            }
    }
    if (!hasVideo && audio.empty())
        throw mediaFailure("Operation Stopped", -11838, AVERROR(EINVAL), "There is nothing to export.");

    std::error_code ec;
    std::filesystem::remove(outPath, ec);
    Writer w;
    w.path = outPath;
    compositionCheck(avformat_alloc_output_context2(&w.out, nullptr, "mp4", outPath.c_str()), "Cannot Save");

    Encoder video;
    if (hasVideo) {
        const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
        if (!h264) h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (!h264) throwMedia("Cannot Encode", AVERROR_ENCODER_NOT_FOUND);
        video.ctx = avcodec_alloc_context3(h264);
        video.ctx->width = width;
        video.ctx->height = height;
        video.ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        video.ctx->time_base = AVRational{1, fps};
        video.ctx->framerate = AVRational{fps, 1};
        video.ctx->thread_count = 4;
        if (w.out->oformat->flags & AVFMT_GLOBALHEADER) video.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(video.ctx->priv_data, "preset", "veryfast", 0);
        av_opt_set(video.ctx->priv_data, "crf", "16", 0);
        compositionCheck(avcodec_open2(video.ctx, h264, nullptr), "Cannot Encode");
        video.stream = avformat_new_stream(w.out, nullptr);
        compositionCheck(avcodec_parameters_from_context(video.stream->codecpar, video.ctx), "Cannot Encode");
        video.stream->time_base = video.ctx->time_base;
        if (!videoComposition && !plainVideo->preferredTransform.isIdentity()) {
            auto* m = av_stream_new_side_data(video.stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(Transform::matrix));
            if (m) std::memcpy(m, plainVideo->preferredTransform.matrix, sizeof(Transform::matrix));
        }
    }
    for (auto& a : audio) {
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!aac) throwMedia("Cannot Encode", AVERROR_ENCODER_NOT_FOUND);
        a->enc.ctx = avcodec_alloc_context3(aac);
        a->enc.ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
        a->enc.ctx->sample_rate = a->rate;
        av_channel_layout_default(&a->enc.ctx->ch_layout, a->channels);
        a->enc.ctx->bit_rate = 128000L * a->channels;
        a->enc.ctx->time_base = AVRational{1, a->rate};
        if (w.out->oformat->flags & AVFMT_GLOBALHEADER) a->enc.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        compositionCheck(avcodec_open2(a->enc.ctx, aac, nullptr), "Cannot Encode");
        a->enc.stream = avformat_new_stream(w.out, nullptr);
        compositionCheck(avcodec_parameters_from_context(a->enc.stream->codecpar, a->enc.ctx), "Cannot Encode");
        a->enc.stream->time_base = a->enc.ctx->time_base;
    }
    int r = avio_open(&w.out->pb, outPath.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) throw mediaFailure("Cannot Save", -11823, r);
    compositionCheck(avformat_write_header(w.out, nullptr), "Cannot Save");

    std::vector<std::unique_ptr<AudioWriter>> sound;
    for (auto& a : audio) sound.push_back(std::make_unique<AudioWriter>(w, *a));

    if (hasVideo) {
        std::map<SourceKey, std::unique_ptr<VideoSource>> sources;
        auto pictureOf = [&](const CompositionTrack* track, double t) -> std::shared_ptr<Picture> {
            const Segment* s = track ? track->segmentAt(t) : nullptr;
            if (!s || s->empty()) return nullptr;
            const double ratio = s->duration > 0 ? s->sourceDuration / s->duration : 1;
            const double sourceTime = s->sourceStart + (t - s->at) * ratio;
            auto& src = sources[{s->asset->path().string(), s->sourceTrack}];
            if (!src) src = std::make_unique<VideoSource>(s->asset->path(), s->sourceTrack - 1);
            return src->pictureAt(sourceTime);
        };
        const auto frames = static_cast<std::int64_t>(std::ceil(duration * fps - 1e-6));
        const int inFlight = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
        SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
        AVFrame* yuv = av_frame_alloc();
        try {
            yuv->format = AV_PIX_FMT_YUV420P;
            yuv->width = width;
            yuv->height = height;
            compositionCheck(av_frame_get_buffer(yuv, 0), "Cannot Encode");
            struct Job {
                double time = 0;
                std::vector<std::shared_ptr<Picture>> held;
                std::vector<Frame> inputs;
                CompositionRequest request;
                Frame outputFrame;
                const Picture* encoded = nullptr;
            };
            // Output buffers are reused from batch to batch.
            std::vector<Picture> outputs(static_cast<std::size_t>(inFlight));
            for (auto& o : outputs) o.allocate(width, height);
            const Picture black = [&] {
                Picture b;
                b.allocate(width, height);
                for (int y = 0; y < height; ++y) {
                    auto* px = reinterpret_cast<std::uint32_t*>(b.line(y));
                    std::fill(px, px + width, 0xFF000000u);
                }
                return b;
            }();
            for (std::int64_t first = 0; first < frames; first += inFlight) {
                const int count = static_cast<int>(std::min<std::int64_t>(inFlight, frames - first));
                std::vector<Job> jobs(count);
                for (int k = 0; k < count; ++k) {
                    Job& j = jobs[k];
                    j.time = static_cast<double>(first + k) / fps;
                    if (videoComposition) {
                        Picture& o = outputs[static_cast<std::size_t>(k)];
                        std::memcpy(o.bgra.data(), black.bgra.data(), o.bgra.size());
                        j.outputFrame = o.frame();
                        j.encoded = &o;
                        const auto& ids = videoComposition->requiredSourceTrackIDs;
                        j.inputs.reserve(ids.size());
                        for (int id : ids)
                            if (auto p = pictureOf(c.track(id), j.time)) {
                                j.held.push_back(p);
                                j.inputs.push_back(p->frame());
                                j.request.sourceFrames[id] = &j.inputs.back();
                            }
                    } else if (auto p = pictureOf(plainVideo, j.time)) {
                        if (p->width == width && p->height == height) {
                            j.held.push_back(p);
                            j.encoded = p.get();
                        } else {
                            outputs[static_cast<std::size_t>(k)] = scalePicture(*p, width, height);
                            j.encoded = &outputs[static_cast<std::size_t>(k)];
                        }
                    } else {
                        j.encoded = &black;
                    }
                    j.request.compositionTime = j.time;
                    j.request.instruction = videoComposition ? videoComposition->instruction.get() : nullptr;
                    j.request.output = &j.outputFrame;
                }
                if (videoComposition) {
                    std::vector<std::future<void>> running;
                    for (int k = 1; k < count; ++k)
                        running.push_back(std::async(std::launch::async, [&, k] {
                            videoComposition->compositor->startRequest(jobs[k].request);
                        }));
                    std::exception_ptr failure;
                    try {
                        videoComposition->compositor->startRequest(jobs[0].request);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    for (auto& f : running) {
                        try {
                            f.get();
                        } catch (...) {
                            if (!failure) failure = std::current_exception();
                        }
                    }
                    if (failure) {
                        try {
                            std::rethrow_exception(failure);
                        } catch (const PlatformError& e) {
                            throw PlatformError(kAVErrorDomain, -11800, "The operation could not be completed",
                                                std::make_exception_ptr(e));
                        }
                    }
                }
                for (int k = 0; k < count; ++k) {
                    compositionCheck(av_frame_make_writable(yuv), "Cannot Encode");
                    const std::uint8_t* src[4] = {jobs[k].encoded->bgra.data(), nullptr, nullptr, nullptr};
                    int stride[4] = {jobs[k].encoded->stride, 0, 0, 0};
                    sws_scale(sws, src, stride, 0, height, yuv->data, yuv->linesize);
                    yuv->pts = first + k;
                    w.send(video, yuv);
                }
                for (auto& a : sound) a->advance(static_cast<double>(first + count) / fps);
            }
            w.send(video, nullptr);
        } catch (...) {
            av_frame_free(&yuv);
            sws_freeContext(sws);
            throw;
        }
        av_frame_free(&yuv);
        sws_freeContext(sws);
    }
    for (auto& a : sound) a->finish();
    compositionCheck(av_write_trailer(w.out), "Cannot Save");
    compositionCheck(avio_closep(&w.out->pb), "Cannot Save");
    w.finished = true;
}

}  // namespace zov::platform::media
