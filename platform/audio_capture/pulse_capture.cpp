#include "platform/audio_capture/pulse_capture.hpp"
#include "platform/base/sound_server.hpp"

#include <pulse/pulseaudio.h>

#include <cmath>
#include <cstring>

namespace zov::platform::audio_capture {

struct PulseCapture::Impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* ctx = nullptr;
    pa_stream* stream = nullptr;
    bool looping = false;

    // Touched only on the client's thread once recording.
    OnBuffer onBuffer;
    std::size_t bufferFrames = 1024;
    int channels = 2;
    double rate = 48000;
    std::vector<float> pending;  // interleaved

    ~Impl() {
        if (loop && looping) {
            pa_threaded_mainloop_lock(loop);
            if (stream) pa_stream_disconnect(stream);
            pa_threaded_mainloop_unlock(loop);
            pa_threaded_mainloop_stop(loop);  // joins the client's thread: no callback runs after this
        }
        if (stream) pa_stream_unref(stream);
        if (ctx) {
            pa_context_disconnect(ctx);
            pa_context_unref(ctx);
        }
        if (loop) pa_threaded_mainloop_free(loop);
    }

    static void signal(void* self) { pa_threaded_mainloop_signal(static_cast<Impl*>(self)->loop, 0); }

    // Connects without spawning a server; false when none answers.
    bool connect(const char* name) {
        if (!soundServerMayRun()) return false;
        loop = pa_threaded_mainloop_new();
        if (!loop) return false;
        ctx = pa_context_new(pa_threaded_mainloop_get_api(loop), name);
        if (!ctx) return false;
        pa_context_set_state_callback(ctx, [](pa_context*, void* self) { signal(self); }, this);
        if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        if (pa_threaded_mainloop_start(loop) < 0) return false;
        looping = true;
        pa_threaded_mainloop_lock(loop);
        bool ready = false;
        for (;;) {
            const auto state = pa_context_get_state(ctx);
            if (state == PA_CONTEXT_READY) ready = true;
            if (ready || !PA_CONTEXT_IS_GOOD(state)) break;
            pa_threaded_mainloop_wait(loop);
        }
        pa_threaded_mainloop_unlock(loop);
        return ready;
    }

    // Hands on whole buffers of `bufferFrames` frames.
    void take(const float* interleaved, std::size_t samples) {
        if (interleaved) {
            pending.insert(pending.end(), interleaved, interleaved + samples);
        } else {
            pending.resize(pending.size() + samples, 0.0f);  // a hole in the stream is silence
        }
        const std::size_t whole = bufferFrames * static_cast<std::size_t>(channels);
        std::size_t used = 0;
        while (pending.size() - used >= whole) {
            Buffer b;
            b.sampleRate = rate;
            b.channels.assign(static_cast<std::size_t>(channels), std::vector<float>(bufferFrames));
            for (std::size_t f = 0; f < bufferFrames; ++f)
                for (int c = 0; c < channels; ++c)
                    b.channels[static_cast<std::size_t>(c)][f] = pending[used + f * static_cast<std::size_t>(channels) +
                                                                          static_cast<std::size_t>(c)];
            used += whole;
            if (onBuffer) onBuffer(b);
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    }

    static void readCallback(pa_stream* s, std::size_t, void* self) {
        auto* impl = static_cast<Impl*>(self);
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0) {
            if (pa_stream_peek(s, &data, &bytes) < 0) return;
            if (bytes == 0) return;  // nothing queued
            impl->take(static_cast<const float*>(data), bytes / sizeof(float));
            pa_stream_drop(s);
        }
    }
};

PulseCapture::PulseCapture(Options options) : options_(std::move(options)) {}

PulseCapture::~PulseCapture() { stop(); }

bool PulseCapture::serverAvailable() {
    Impl probe;
    return probe.connect("Zov");
}

void PulseCapture::requestAccess(std::function<void(bool)> done) {
    if (done) done(true);
}

bool PulseCapture::start(std::size_t bufferFrames, OnBuffer onBuffer) {
    stop();
    const double rate = options_.sampleRate;
    if (bufferFrames == 0 || options_.channels < 1 || options_.channels > static_cast<int>(PA_CHANNELS_MAX) ||
        !std::isfinite(rate) || rate < 1 || rate > static_cast<double>(PA_RATE_MAX)) {
        return false;
    }
    auto impl = std::make_unique<Impl>();
    impl->onBuffer = std::move(onBuffer);
    impl->bufferFrames = bufferFrames;
    impl->channels = options_.channels;
    impl->rate = rate;
    if (!impl->connect("Zov")) return false;

    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(std::lround(rate)),
                        static_cast<std::uint8_t>(options_.channels)};
    pa_threaded_mainloop_lock(impl->loop);
    impl->stream = pa_stream_new(impl->ctx, options_.streamName.c_str(), &spec, nullptr);
    bool ready = false;
    if (impl->stream) {
        pa_stream_set_state_callback(impl->stream, [](pa_stream*, void* self) { Impl::signal(self); }, impl.get());
        pa_stream_set_read_callback(impl->stream, Impl::readCallback, impl.get());
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);  // server defaults, except the fragment size
        attr.fragsize = static_cast<std::uint32_t>(
            std::min<std::size_t>(bufferFrames * static_cast<std::size_t>(options_.channels) * sizeof(float), 1u << 24));
        const char* source = options_.source.empty() ? nullptr : options_.source.c_str();
        if (pa_stream_connect_record(impl->stream, source, &attr, PA_STREAM_ADJUST_LATENCY) == 0) {
            for (;;) {
                const auto state = pa_stream_get_state(impl->stream);
                if (state == PA_STREAM_READY) ready = true;
                if (ready || !PA_STREAM_IS_GOOD(state)) break;
                pa_threaded_mainloop_wait(impl->loop);
            }
        }
    }
    pa_threaded_mainloop_unlock(impl->loop);
    if (!ready) return false;
    std::lock_guard lock(mutex_);
    impl_ = std::move(impl);
    return true;
}

void PulseCapture::stop() {
    std::unique_ptr<Impl> impl;
    {
        std::lock_guard lock(mutex_);
        impl = std::move(impl_);
    }
    impl.reset();  // ends the stream and the client's thread
}

bool PulseCapture::isRunning() {
    std::lock_guard lock(mutex_);
    return impl_ != nullptr;
}

}  // namespace zov::platform::audio_capture
