#include "platform/screen_capture/screen_capture.hpp"
#include "platform/media/looping_clip.hpp"
#include "platform/audio_capture/pulse_capture.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace zov::platform::screen_capture {

using nlohmann::json;

namespace {

constexpr int kAudioRate = 48000;

std::string errorText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

void check(int code, const std::string& what) {
    if (code < 0) throw CaptureError(what + ": " + errorText(code));
}


using Clip = media::LoopingClip;

}  // namespace

std::vector<ShareableWindow> shareableWindows(desktop::Desktop& d) {
    if (!d.preflightScreenCaptureAccess()) throw CaptureError("The user declined screen recording.");
    std::vector<ShareableWindow> out;
    json list = d.shareableWindows();
    if (!list.is_array()) return out;
    for (const auto& w : list) {
        if (!w.is_object()) continue;
        auto n = w.find("kCGWindowNumber");
        auto bounds = desktop::windowBounds(w);
        if (n == w.end() || !n->is_number_unsigned() || n->get<std::uint64_t>() > 0xffffffffu || !bounds) continue;
        ShareableWindow s;
        s.windowID = static_cast<std::uint32_t>(n->get<std::uint64_t>());
        s.frame = *bounds;
        if (auto t = w.find("kCGWindowName"); t != w.end() && t->is_string()) s.title = t->get<std::string>();
        if (auto p = w.find("kCGWindowOwnerPID"); p != w.end() && p->is_number_integer()) {
            auto v = p->get<std::int64_t>();
            if (v >= INT32_MIN && v <= INT32_MAX) s.ownerPID = static_cast<std::int32_t>(v);
        }
        out.push_back(s);
    }
    return out;
}

ContentFilter filterForWindow(desktop::Desktop& d, const ShareableWindow& window) {
    ContentFilter f{window, 1};
    auto screens = d.screens();
    if (!screens.empty()) f.pointPixelScale = screens.front().scale > 0 ? screens.front().scale : 1;
    return f;
}

AudioSources defaultAudioSources(desktop::Desktop& d) {
    AudioSources s;
    audio_capture::MemoryCapture::Options realtime;
    realtime.realtime = true;
    auto load = [&](const char* which) -> std::shared_ptr<audio_capture::AudioCapture> {
        auto path = d.soundClip(which);
        if (!path) return nullptr;
        try {
            return audio_capture::MemoryCapture::fromWavFile(*path, realtime);
        } catch (const std::exception&) {
            return nullptr;
        }
    };
    s.system = load("system");
    s.microphone = load("microphone");
    // Without clips, a PulseAudio server gives the default sink's monitor
    // (which hears our own sounds too) and the default source.
    if ((!s.system || !s.microphone) && audio_capture::PulseCapture::serverAvailable()) {
        if (!s.system)
            s.system = std::make_shared<audio_capture::PulseCapture>(
                audio_capture::PulseCapture::Options{audio_capture::PulseCapture::kDefaultMonitor, 48000, 2,
                                                     "Zov call recording (system)"});
        if (!s.microphone)
            s.microphone = std::make_shared<audio_capture::PulseCapture>(
                audio_capture::PulseCapture::Options{"", 48000, 2, "Zov call recording (microphone)"});
    }
    return s;
}

struct Stream::Impl {
    desktop::Desktop& desk;
    ContentFilter filter;
    StreamConfiguration config;
    AudioSources sources;
    StreamCallbacks callbacks;
    std::optional<std::filesystem::path> output;

    AVFormatContext* out = nullptr;
    AVCodecContext* video = nullptr;
    AVStream* videoStream = nullptr;
    AVCodecContext* audio[2] = {nullptr, nullptr};
    AVStream* audioStream[2] = {nullptr, nullptr};
    AVAudioFifo* fifo[2] = {nullptr, nullptr};
    SwrContext* swr[2] = {nullptr, nullptr};
    int swrRate[2] = {0, 0}, swrChannels[2] = {0, 0};
    std::int64_t audioPts[2] = {0, 0};
    SwsContext* sws = nullptr;
    std::unique_ptr<Clip> clip;
    AVFrame* picture = nullptr;
    AVPacket* packet = av_packet_alloc();

    std::mutex mutex;  // fifos and the flags below
    std::condition_variable wake;
    bool stopping = false;
    std::optional<std::string> stoppedWithError;
    std::thread writer;
    std::atomic<std::int64_t> frames{0};
    bool started = false;

    Impl(desktop::Desktop& d, ContentFilter f, StreamConfiguration c, AudioSources s, StreamCallbacks cb)
        : desk(d), filter(std::move(f)), config(c), sources(std::move(s)), callbacks(std::move(cb)) {}
    ~Impl() {
        for (auto* a : audio) avcodec_free_context(&a);
        avcodec_free_context(&video);
        for (auto*& f : fifo)
            if (f) av_audio_fifo_free(f);
        for (auto*& s : swr) swr_free(&s);
        sws_freeContext(sws);
        av_frame_free(&picture);
        av_packet_free(&packet);
        if (out) {
            if (out->pb) avio_closep(&out->pb);
            avformat_free_context(out);
        }
    }

    void open() {
        av_log_set_level(AV_LOG_QUIET);
        const std::string path = output->string();
        check(avformat_alloc_output_context2(&out, nullptr, "mp4", path.c_str()), "Cannot create the capture file");
        const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
        if (!h264) throw CaptureError("No H.264 encoder");
        video = avcodec_alloc_context3(h264);
        video->width = std::max(2, config.width);
        video->height = std::max(2, config.height);
        video->pix_fmt = AV_PIX_FMT_YUV420P;
        const int fps = std::max(1, config.minimumFrameIntervalTimescale / std::max(1, config.minimumFrameIntervalValue));
        video->time_base = AVRational{1, fps};
        video->framerate = AVRational{fps, 1};
        video->gop_size = fps * 2;
        av_opt_set(video->priv_data, "preset", "veryfast", 0);
        av_opt_set(video->priv_data, "tune", "zerolatency", 0);
        if (out->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(video, h264, nullptr), "Cannot open the H.264 encoder");
        videoStream = avformat_new_stream(out, nullptr);
        check(avcodec_parameters_from_context(videoStream->codecpar, video), "Video parameters");
        videoStream->time_base = video->time_base;

        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!aac) throw CaptureError("No AAC encoder");
        for (int i = 0; i < 2; ++i) {
            audio[i] = avcodec_alloc_context3(aac);
            audio[i]->sample_fmt = AV_SAMPLE_FMT_FLTP;
            audio[i]->sample_rate = kAudioRate;
            av_channel_layout_default(&audio[i]->ch_layout, 2);
            audio[i]->bit_rate = 128000;
            audio[i]->time_base = AVRational{1, kAudioRate};
            if (out->oformat->flags & AVFMT_GLOBALHEADER) audio[i]->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            check(avcodec_open2(audio[i], aac, nullptr), "Cannot open the AAC encoder");
            audioStream[i] = avformat_new_stream(out, nullptr);
            check(avcodec_parameters_from_context(audioStream[i]->codecpar, audio[i]), "Audio parameters");
            audioStream[i]->time_base = audio[i]->time_base;
            fifo[i] = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, kAudioRate);
        }
        check(avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE), "Cannot write " + path);
        check(avformat_write_header(out, nullptr), "Cannot write the capture header");

        picture = av_frame_alloc();
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = video->width;
        picture->height = video->height;
        check(av_frame_get_buffer(picture, 0), "Frame buffer");
        if (auto path = desk.windowClip(filter.window.windowID)) {
            clip = std::make_unique<Clip>();
            if (!clip->open(*path)) clip.reset();
        }
    }

    void write(AVCodecContext* enc, AVStream* stream, AVFrame* frame) {
        if (avcodec_send_frame(enc, frame) < 0) return;
        while (avcodec_receive_packet(enc, packet) == 0) {
            av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            av_interleaved_write_frame(out, packet);
        }
    }

    // Called on a source's thread: the buffer resampled to 48 kHz stereo.
    void take(int track, const audio_capture::Buffer& b) {
        if (b.channels.empty() || b.frames() == 0) return;
        std::lock_guard lock(mutex);
        if (stopping) return;
        const int rate = static_cast<int>(b.sampleRate), channels = static_cast<int>(b.channels.size());
        if (!swr[track] || swrRate[track] != rate || swrChannels[track] != channels) {
            swr_free(&swr[track]);
            AVChannelLayout inLayout, outLayout;
            av_channel_layout_default(&inLayout, channels);
            av_channel_layout_default(&outLayout, 2);
            if (swr_alloc_set_opts2(&swr[track], &outLayout, AV_SAMPLE_FMT_FLTP, kAudioRate, &inLayout,
                                    AV_SAMPLE_FMT_FLTP, rate, 0, nullptr) < 0 ||
                swr_init(swr[track]) < 0)
                return;
            swrRate[track] = rate;
            swrChannels[track] = channels;
        }
        std::vector<const std::uint8_t*> in;
        for (const auto& c : b.channels) in.push_back(reinterpret_cast<const std::uint8_t*>(c.data()));
        const int maxOut = swr_get_out_samples(swr[track], static_cast<int>(b.frames())) + 16;
        std::vector<float> l(maxOut), r(maxOut);
        std::uint8_t* outPlanes[2] = {reinterpret_cast<std::uint8_t*>(l.data()), reinterpret_cast<std::uint8_t*>(r.data())};
        int n = swr_convert(swr[track], outPlanes, maxOut, in.data(), static_cast<int>(b.frames()));
        if (n > 0) av_audio_fifo_write(fifo[track], reinterpret_cast<void**>(outPlanes), n);
    }

    void drainAudio(bool all) {
        for (int i = 0; i < 2; ++i) {
            const int size = audio[i]->frame_size > 0 ? audio[i]->frame_size : 1024;
            for (;;) {
                AVFrame* f = av_frame_alloc();
                {
                    std::lock_guard lock(mutex);
                    const int have = av_audio_fifo_size(fifo[i]);
                    if (have == 0 || (have < size && !all)) {
                        av_frame_free(&f);
                        break;
                    }
                    f->nb_samples = size;
                    f->format = AV_SAMPLE_FMT_FLTP;
                    f->sample_rate = kAudioRate;
                    av_channel_layout_default(&f->ch_layout, 2);
                    av_frame_get_buffer(f, 0);
                    av_samples_set_silence(f->data, 0, size, 2, AV_SAMPLE_FMT_FLTP);
                    av_audio_fifo_read(fifo[i], reinterpret_cast<void**>(f->data), std::min(have, size));
                }
                f->pts = audioPts[i];
                audioPts[i] += size;
                write(audio[i], audioStream[i], f);
                av_frame_free(&f);
            }
        }
    }

    void videoFrame(std::int64_t n) {
        av_frame_make_writable(picture);
        AVFrame* src = clip ? clip->next() : nullptr;
        if (src) {
            sws = sws_getCachedContext(sws, src->width, src->height, static_cast<AVPixelFormat>(src->format),
                                       picture->width, picture->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                       nullptr, nullptr);
            if (sws) sws_scale(sws, src->data, src->linesize, 0, src->height, picture->data, picture->linesize);
        } else {
            // Black.
            for (int y = 0; y < picture->height; ++y) std::memset(picture->data[0] + y * picture->linesize[0], 16, picture->width);
            for (int p = 1; p < 3; ++p)
                for (int y = 0; y < picture->height / 2; ++y)
                    std::memset(picture->data[p] + y * picture->linesize[p], 128, picture->width / 2);
        }
        picture->pts = n;
        write(video, videoStream, picture);
        frames = n + 1;
    }

    void run() {
        const int fps = video->time_base.den;
        const auto start = std::chrono::steady_clock::now();
        // The window closing ends the capture, as it does for the platform's.
        const bool described = desk.windowDescription(filter.window.windowID).has_value();
        std::int64_t n = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex);
                auto due = start + std::chrono::microseconds(n * 1000000 / fps);
                wake.wait_until(lock, due, [&] { return stopping; });
                if (stopping) break;
            }
            if (described && n % std::max(1, fps / 4) == 0 && !desk.windowDescription(filter.window.windowID)) {
                std::lock_guard lock(mutex);
                stoppedWithError = "The captured window closed.";
                stopping = true;
                break;
            }
            // Frames that fell behind (a busy machine) are dropped, so the
            // picture keeps the sound's time and both end together.
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
            const std::int64_t dueNow = elapsed.count() * fps / 1000000;
            for (; n < dueNow; ++n)
                if (clip) clip->next();
            videoFrame(n++);
            drainAudio(false);
        }
        // The picture at the stop too, so the picture lasts as long as the sound.
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        if (n > 0 && elapsed.count() * fps / 1000000 > n) videoFrame(elapsed.count() * fps / 1000000);
        if (sources.system) sources.system->stop();
        if (sources.microphone) sources.microphone->stop();
        drainAudio(true);
        write(video, videoStream, nullptr);
        for (int i = 0; i < 2; ++i) write(audio[i], audioStream[i], nullptr);
        int r = av_write_trailer(out);
        int c = avio_closep(&out->pb);
        std::optional<std::string> error;
        {
            std::lock_guard lock(mutex);
            error = stoppedWithError;
        }
        if (error && callbacks.didStopWithError) callbacks.didStopWithError(*error);
        if (r < 0 || c < 0) {
            if (callbacks.recordingDidFail) callbacks.recordingDidFail("The capture file could not be finished.");
        } else if (callbacks.recordingDidFinish) {
            callbacks.recordingDidFinish();
        }
    }
};

Stream::Stream(desktop::Desktop& d, ContentFilter filter, StreamConfiguration configuration, AudioSources sources,
               StreamCallbacks callbacks)
    : impl_(std::make_shared<Impl>(d, std::move(filter), configuration, std::move(sources), std::move(callbacks))) {}

Stream::~Stream() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    if (impl_->writer.joinable()) impl_->writer.join();
}

void Stream::addRecordingOutput(const RecordingOutputConfiguration& output) {
    if (impl_->output) throw CaptureError("The stream already has a recording output.");
    if (output.outputURL.empty()) throw CaptureError("The recording output has no file.");
    impl_->output = output.outputURL;
}

void Stream::startCapture() {
    if (impl_->started) throw CaptureError("The stream is already capturing.");
    if (!impl_->output) throw CaptureError("The stream has no recording output.");
    impl_->open();
    impl_->started = true;
    auto* impl = impl_.get();
    for (int i = 0; i < 2; ++i) {
        auto& source = i == 0 ? impl->sources.system : impl->sources.microphone;
        if (i == 0 && !impl->config.capturesAudio) source.reset();
        if (i == 1 && !impl->config.captureMicrophone) source.reset();
        if (source && !source->start(1024, [impl, i](const audio_capture::Buffer& b) { impl->take(i, b); }))
            source.reset();
    }
    impl_->writer = std::thread([impl] { impl->run(); });
}

void Stream::stopCapture(std::function<void()> done) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    if (done) done();
}

void Stream::failForTesting(const std::string& error) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stoppedWithError = error;
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
}

std::int64_t Stream::framesWritten() const { return impl_->frames; }

}  // namespace zov::platform::screen_capture
