#include "platform/audio_output/audio_output.hpp"

#include "platform/base/sound_server.hpp"
#include "platform/base/util.hpp"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <thread>

namespace zov::platform::audio_output {

namespace {
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
bool tagAt(const std::vector<std::uint8_t>& b, std::size_t at, const char* tag) {
    return at + 4 <= b.size() && std::memcmp(b.data() + at, tag, 4) == 0;
}
}  // namespace

std::optional<WaveFormat> parseWave(const std::vector<std::uint8_t>& b) {
    if (b.size() < 12 || !tagAt(b, 0, "RIFF") || !tagAt(b, 8, "WAVE")) return std::nullopt;
    WaveFormat f;
    bool haveFormat = false;
    std::size_t at = 12;
    while (at + 8 <= b.size()) {
        const std::uint32_t size = le32(b, at + 4);
        const std::size_t body = at + 8;
        if (tagAt(b, at, "fmt ") && size >= 16 && body + 16 <= b.size()) {
            if (le16(b, body) != 1) return std::nullopt;  // PCM only
            f.channels = le16(b, body + 2);
            f.sampleRate = le32(b, body + 4);
            f.bitsPerSample = le16(b, body + 14);
            haveFormat = true;
        } else if (tagAt(b, at, "data")) {
            f.dataOffset = body;
            f.dataSize = std::min<std::size_t>(size, b.size() - body);
            if (!haveFormat || f.bitsPerSample != 16 || f.channels == 0 || f.sampleRate == 0) return std::nullopt;
            return f;
        }
        if (size > b.size()) return std::nullopt;
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

bool NullSoundOutput::play(const std::vector<std::uint8_t>& wave) { return parseWave(wave).has_value(); }

FolderSoundOutput::FolderSoundOutput(std::filesystem::path folder) : folder_(std::move(folder)) {}

bool FolderSoundOutput::play(const std::vector<std::uint8_t>& wave) {
    if (!parseWave(wave)) return false;
    std::lock_guard lock(mutex_);
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    char name[32];
    std::snprintf(name, sizeof name, "sound-%04zu.wav", written_.size() + 1);
    auto path = folder_ / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(wave.data()), static_cast<std::streamsize>(wave.size()));
    if (!out) return false;
    written_.push_back(path);
    return true;
}

std::vector<std::filesystem::path> FolderSoundOutput::written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

struct PulseSoundOutput::State {
    using Clock = std::chrono::steady_clock;
    // One sound of a voice: its samples (interleaved) and how far it got.
    struct Sound {
        WaveFormat format;
        std::vector<std::int16_t> samples;
        std::size_t at = 0;
        Clock::time_point handed;
        bool started = false;
    };
    // Frames mixed per write: about 1.5 ms at 44.1 kHz.
    static constexpr std::size_t kChunkFrames = 64;

    std::optional<std::string> server;
    std::string sink;
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::map<std::uint64_t, Sound> voices;
    std::uint64_t nextAnonymous = std::uint64_t(1) << 63;
    bool busy = false;  // mixed frames not yet with the server, or a drain running
    bool stopping = false;
    std::uint64_t frames = 0;
    std::function<void(double)> started;
    std::thread worker;

    static bool sameFormat(const WaveFormat& a, const WaveFormat& b) {
        return a.sampleRate == b.sampleRate && a.channels == b.channels;
    }

    pa_simple* openStream(const WaveFormat& f) {
        // With no server to look for, a client would only make folders of its own.
        if (!server && !soundServerMayRun()) return nullptr;
        pa_sample_spec spec{PA_SAMPLE_S16LE, f.sampleRate, static_cast<std::uint8_t>(f.channels)};
        const auto chunkBytes = static_cast<std::uint32_t>(kChunkFrames * f.channels * 2);
        // A short buffer: a sound written now is heard within a few chunks,
        // and playback resumes after a pause as soon as one chunk is in.
        pa_buffer_attr attr;
        attr.maxlength = std::uint32_t(-1);
        attr.tlength = 3 * chunkBytes;
        attr.prebuf = chunkBytes;
        attr.minreq = chunkBytes;
        attr.fragsize = std::uint32_t(-1);
        int error = 0;
        return pa_simple_new(server ? server->c_str() : nullptr, "zov", PA_STREAM_PLAYBACK,
                             sink.empty() ? nullptr : sink.c_str(), "feedback", &spec, nullptr, &attr, &error);
    }

    void run() {
        pa_simple* stream = nullptr;
        WaveFormat open{};
        std::vector<std::int32_t> mix;
        std::vector<std::uint8_t> bytes;
        std::unique_lock lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return stopping || !voices.empty(); });
            if (voices.empty()) break;
            // One format at a time: the open stream's while a sound of it
            // remains, else the first sound's; sounds of another are dropped.
            WaveFormat format = voices.begin()->second.format;
            if (stream)
                for (auto& [voice, sound] : voices)
                    if (sameFormat(sound.format, open)) format = open;
            std::erase_if(voices, [&](const auto& v) { return !sameFormat(v.second.format, format); });
            if (stream && !sameFormat(format, open)) {
                pa_simple_free(stream);
                stream = nullptr;
            }
            if (!stream) {
                busy = true;
                lock.unlock();
                stream = openStream(format);
                open = format;
                lock.lock();
                busy = false;
                if (!stream) {
                    voices.clear();  // no server: the sounds are lost
                    cv.notify_all();
                    continue;
                }
            }
            const std::size_t ch = format.channels;
            mix.assign(kChunkFrames * ch, 0);
            std::size_t longest = 0;
            std::vector<Clock::time_point> starting;
            for (auto it = voices.begin(); it != voices.end();) {
                Sound& sound = it->second;
                const std::size_t n = std::min(mix.size(), sound.samples.size() - sound.at);
                for (std::size_t i = 0; i < n; ++i) mix[i] += sound.samples[sound.at + i];
                if (!sound.started) {
                    sound.started = true;
                    starting.push_back(sound.handed);
                }
                sound.at += n;
                longest = std::max(longest, n);
                it = sound.at >= sound.samples.size() ? voices.erase(it) : std::next(it);
            }
            const std::size_t chunk = (longest + ch - 1) / ch;
            auto onStart = started;
            busy = true;
            lock.unlock();
            bytes.resize(chunk * ch * 2);
            for (std::size_t i = 0; i < chunk * ch; ++i) {
                const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(mix[i], -32768, 32767)));
                bytes[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
                bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
            }
            int error = 0;
            bool ok = chunk == 0 || pa_simple_write(stream, bytes.data(), bytes.size(), &error) >= 0;
            if (ok && onStart && !starting.empty()) {
                // The chunk's first frame plays once what is ahead of it has played.
                const auto written = Clock::now();
                const pa_usec_t latency = pa_simple_get_latency(stream, &error);
                const double ahead = std::max(0.0, static_cast<double>(latency) / 1e6 -
                                                       static_cast<double>(chunk) / format.sampleRate);
                for (auto handed : starting)
                    onStart(std::chrono::duration<double>(written - handed).count() + ahead);
            }
            lock.lock();
            if (ok) frames += chunk;
            if (ok && voices.empty()) {
                // Nothing more to mix: let what was written play out.
                lock.unlock();
                ok = pa_simple_drain(stream, &error) >= 0;
                lock.lock();
            }
            if (!ok) {
                pa_simple_free(stream);
                stream = nullptr;
            }
            busy = false;
            cv.notify_all();
        }
        if (stream) pa_simple_free(stream);
    }

    bool hand(const std::vector<std::uint8_t>& wave, std::optional<std::uint64_t> voice) {
        auto f = parseWave(wave);
        if (!f) return false;
        Sound sound;
        sound.format = *f;
        const std::size_t count = f->dataSize / 2;
        sound.samples.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            sound.samples[i] = static_cast<std::int16_t>(wave[f->dataOffset + 2 * i] | (wave[f->dataOffset + 2 * i + 1] << 8));
        sound.samples.resize(count - count % f->channels);
        sound.handed = Clock::now();
        if (sound.samples.empty()) return true;
        {
            std::lock_guard lock(mutex);
            // A voice's new sound takes the place of its old one, sounding or not.
            voices.insert_or_assign(voice ? *voice : nextAnonymous++, std::move(sound));
        }
        cv.notify_all();
        return true;
    }
};

PulseSoundOutput::PulseSoundOutput(std::optional<std::string> server, std::string sink)
    : state_(std::make_shared<State>()) {
    state_->server = std::move(server);
    state_->sink = std::move(sink);
    state_->worker = std::thread([s = state_] { s->run(); });
}

PulseSoundOutput::~PulseSoundOutput() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->cv.notify_all();
    state_->worker.join();
}

bool PulseSoundOutput::play(const std::vector<std::uint8_t>& wave) { return state_->hand(wave, std::nullopt); }

bool PulseSoundOutput::play(const std::vector<std::uint8_t>& wave, std::uint64_t voice) {
    return state_->hand(wave, voice & ~(std::uint64_t(1) << 63));  // the top bit is for voiceless sounds
}

void PulseSoundOutput::drain() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->voices.empty() && !state_->busy; });
}

std::size_t PulseSoundOutput::sounding() const {
    std::lock_guard lock(state_->mutex);
    return state_->voices.size();
}

std::uint64_t PulseSoundOutput::framesWritten() const {
    std::lock_guard lock(state_->mutex);
    return state_->frames;
}

void PulseSoundOutput::onStart(std::function<void(double)> started) {
    std::lock_guard lock(state_->mutex);
    state_->started = std::move(started);
}

namespace {
std::mutex sharedMutex;
std::shared_ptr<SoundOutput> sharedOutput;
}  // namespace

std::shared_ptr<SoundOutput> shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedOutput) {
        auto choice = envString("ZOV_SOUND_OUTPUT");
        if (choice && *choice == "none")
            sharedOutput = std::make_shared<NullSoundOutput>();
        else if (choice && !choice->empty())
            sharedOutput = std::make_shared<FolderSoundOutput>(*choice);
        else
            sharedOutput = std::make_shared<PulseSoundOutput>();
    }
    return sharedOutput;
}

void setShared(std::shared_ptr<SoundOutput> output) {
    std::lock_guard lock(sharedMutex);
    sharedOutput = std::move(output);
}

}  // namespace zov::platform::audio_output
