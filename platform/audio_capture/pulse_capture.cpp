#include "platform/audio_capture/pulse_capture.hpp"
#include "platform/base/sound_server.hpp"

#include <pulse/pulseaudio.h>

#include <cmath>
#include <cstring>
#include <optional>

namespace zov::platform::audio_capture {

struct PulseCapture::Impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* ctx = nullptr;
    pa_stream* stream = nullptr;
    bool looping = false;
    bool stopping = false;  // our own stop: the stream's end is no change
    bool recording = false;  // set once the stream is ready
    PulseCapture* owner = nullptr;
    bool recordsDefault = false;
    std::string defaultSource;  // as last heard, while recording the default

    // Touched only on the client's thread once recording.
    OnBuffer onBuffer;
    std::size_t bufferFrames = 1024;
    int channels = 2;
    double rate = 48000;
    std::vector<float> pending;  // interleaved

    ~Impl() {
        if (loop && looping) {
            pa_threaded_mainloop_lock(loop);
            stopping = true;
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

    // The source's own format; none when the server cannot tell.
    std::optional<pa_sample_spec> sourceSpec(const char* source) {
        struct Asked {
            Impl* impl;
            std::optional<pa_sample_spec> spec;
            bool done = false;
        } asked{this, {}, false};
        pa_threaded_mainloop_lock(loop);
        pa_operation* op = pa_context_get_source_info_by_name(
            ctx, source ? source : "@DEFAULT_SOURCE@",
            [](pa_context*, const pa_source_info* info, int eol, void* user) {
                auto* a = static_cast<Asked*>(user);
                if (info && !a->spec) a->spec = info->sample_spec;
                if (eol) {
                    a->done = true;
                    pa_threaded_mainloop_signal(a->impl->loop, 0);
                }
            },
            &asked);
        if (op) {
            while (!asked.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
            pa_operation_unref(op);
        }
        pa_threaded_mainloop_unlock(loop);
        return asked.spec;
    }

    void changed() {
        if (recording && !stopping && owner) owner->configurationChanged();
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

Format PulseCapture::format() {
    Format f{options_.sampleRate, options_.channels};
    if (f.sampleRate > 0 && f.channels > 0) return f;
    Impl probe;
    if (!probe.connect("Zov")) return {};
    auto spec = probe.sourceSpec(options_.source.empty() ? nullptr : options_.source.c_str());
    if (!spec) return {};
    if (!(f.sampleRate > 0)) f.sampleRate = spec->rate;
    if (f.channels <= 0) f.channels = spec->channels;
    return f;
}

std::string PulseCapture::lastError() {
    std::lock_guard lock(mutex_);
    return lastError_;
}

bool PulseCapture::start(std::size_t bufferFrames, OnBuffer onBuffer) {
    stop();
    auto fail = [this](std::string why) {
        std::lock_guard lock(mutex_);
        lastError_ = std::move(why);
        return false;
    };
    auto impl = std::make_unique<Impl>();
    if (!impl->connect("Zov")) return fail("No sound server answers.");
    const char* source = options_.source.empty() ? nullptr : options_.source.c_str();
    double rate = options_.sampleRate;
    int channels = options_.channels;
    if (!(rate > 0) || channels <= 0) {
        auto own = impl->sourceSpec(source);
        if (!own) return fail("The sound server has no such source.");
        if (!(rate > 0)) rate = own->rate;
        if (channels <= 0) channels = own->channels;
    }
    if (bufferFrames == 0 || channels < 1 || channels > static_cast<int>(PA_CHANNELS_MAX) || !std::isfinite(rate) ||
        rate < 1 || rate > static_cast<double>(PA_RATE_MAX)) {
        return fail("The microphone's format cannot be recorded.");
    }
    impl->onBuffer = std::move(onBuffer);
    impl->bufferFrames = bufferFrames;
    impl->channels = channels;
    impl->rate = rate;
    impl->owner = this;
    impl->recordsDefault = source == nullptr;

    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(std::lround(rate)),
                        static_cast<std::uint8_t>(channels)};
    pa_threaded_mainloop_lock(impl->loop);
    impl->stream = pa_stream_new(impl->ctx, options_.streamName.c_str(), &spec, nullptr);
    bool ready = false;
    if (impl->stream) {
        pa_stream_set_state_callback(
            impl->stream,
            [](pa_stream* s, void* self) {
                auto* i = static_cast<Impl*>(self);
                // A stream that ends without our stop lost its source.
                if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) i->changed();
                Impl::signal(self);
            },
            impl.get());
        pa_stream_set_moved_callback(impl->stream, [](pa_stream*, void* self) { static_cast<Impl*>(self)->changed(); },
                                     impl.get());
        pa_stream_set_read_callback(impl->stream, Impl::readCallback, impl.get());
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);  // server defaults, except the fragment size
        attr.fragsize = static_cast<std::uint32_t>(
            std::min<std::size_t>(bufferFrames * static_cast<std::size_t>(channels) * sizeof(float), 1u << 24));
        if (pa_stream_connect_record(impl->stream, source, &attr, PA_STREAM_ADJUST_LATENCY) == 0) {
            for (;;) {
                const auto state = pa_stream_get_state(impl->stream);
                if (state == PA_STREAM_READY) ready = true;
                if (ready || !PA_STREAM_IS_GOOD(state)) break;
                pa_threaded_mainloop_wait(impl->loop);
            }
        }
    }
    std::string why;
    if (!ready) {
        why = pa_strerror(pa_context_errno(impl->ctx));
    } else {
        // Recording the default source: a new default is a new device.
        pa_context_set_subscribe_callback(
            impl->ctx,
            [](pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* self) {
                auto* i = static_cast<Impl*>(self);
                const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
                if (facility != PA_SUBSCRIPTION_EVENT_SERVER || !i->recordsDefault) return;
                auto* op = pa_context_get_server_info(
                    i->ctx,
                    [](pa_context*, const pa_server_info* info, void* self) {
                        auto* i = static_cast<Impl*>(self);
                        if (!info || !info->default_source_name) return;
                        if (info->default_source_name == i->defaultSource) return;
                        i->defaultSource = info->default_source_name;
                        i->changed();
                    },
                    i);
                if (op) pa_operation_unref(op);
            },
            impl.get());
        impl->recording = true;
        if (impl->recordsDefault) {
            if (const char* name = pa_stream_get_device_name(impl->stream)) impl->defaultSource = name;
        }
        if (auto* op = pa_context_subscribe(impl->ctx, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
            pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(impl->loop);
    if (!ready) {
        impl->owner = nullptr;
        return fail(why.empty() ? "The microphone could not be started." : why);
    }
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
