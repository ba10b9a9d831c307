#include "platform/audio_output/audio_output.hpp"

#include "platform/base/sound_server.hpp"
#include "platform/base/util.hpp"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <condition_variable>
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
    std::optional<std::string> server;
    std::string sink;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::vector<std::uint8_t>> queue;
    bool busy = false;
    bool stopping = false;
    std::thread worker;

    void run() {
        pa_simple* stream = nullptr;
        WaveFormat open{};
        std::unique_lock lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return stopping || !queue.empty(); });
            if (queue.empty()) break;
            auto wave = std::move(queue.front());
            queue.pop_front();
            busy = true;
            lock.unlock();
            auto f = parseWave(wave);
            if (stream && (f->sampleRate != open.sampleRate || f->channels != open.channels)) {
                pa_simple_free(stream);
                stream = nullptr;
            }
            // With no server to look for, a client would only make folders of its own.
            if (!stream && (server || soundServerMayRun())) {
                pa_sample_spec spec{PA_SAMPLE_S16LE, f->sampleRate, static_cast<std::uint8_t>(f->channels)};
                int error = 0;
                stream = pa_simple_new(server ? server->c_str() : nullptr, "zov", PA_STREAM_PLAYBACK,
                                       sink.empty() ? nullptr : sink.c_str(), "feedback", &spec, nullptr, nullptr,
                                       &error);
                open = *f;
            }
            if (stream) {
                int error = 0;
                if (pa_simple_write(stream, wave.data() + f->dataOffset, f->dataSize, &error) < 0 ||
                    pa_simple_drain(stream, &error) < 0) {
                    pa_simple_free(stream);
                    stream = nullptr;
                }
            }
            lock.lock();
            busy = false;
            cv.notify_all();
        }
        if (stream) pa_simple_free(stream);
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

bool PulseSoundOutput::play(const std::vector<std::uint8_t>& wave) {
    if (!parseWave(wave)) return false;
    {
        std::lock_guard lock(state_->mutex);
        state_->queue.push_back(wave);
    }
    state_->cv.notify_all();
    return true;
}

void PulseSoundOutput::drain() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->queue.empty() && !state_->busy; });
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
