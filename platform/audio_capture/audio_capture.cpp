#include "platform/audio_capture/audio_capture.hpp"

#include "platform/base/error.hpp"
#include "platform/base/util.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>

namespace zov::platform::audio_capture {

MemoryCapture::MemoryCapture(std::vector<float> samples, double sampleRate, Options options)
    : samples_(std::move(samples)), sampleRate_(sampleRate > 0 ? sampleRate : 16000), options_(options) {}

MemoryCapture::~MemoryCapture() { stop(); }

void MemoryCapture::requestAccess(std::function<void(bool)> done) {
    bool granted = options_.granted;
    std::thread([done = std::move(done), granted] { done(granted); }).detach();
}

bool MemoryCapture::start(std::size_t bufferFrames, OnBuffer onBuffer) {
    stop();
    std::lock_guard lock(mutex_);
    if (!options_.canStart || !options_.granted) return false;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    stopFlag_ = flag;
    running_ = true;
    finished_ = false;
    std::size_t step = std::max<std::size_t>(1, bufferFrames);
    thread_ = std::thread([this, flag, step, onBuffer = std::move(onBuffer)] {
        for (std::size_t at = 0; at < samples_.size() && !flag->load(); at += step) {
            Buffer b;
            b.sampleRate = sampleRate_;
            std::size_t n = std::min(step, samples_.size() - at);
            b.channels.emplace_back(samples_.begin() + static_cast<std::ptrdiff_t>(at),
                                    samples_.begin() + static_cast<std::ptrdiff_t>(at + n));
            onBuffer(b);
            if (options_.realtime)
                std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<double>(n) / sampleRate_));
        }
        std::lock_guard inner(mutex_);
        finished_ = true;
        drained_.notify_all();
    });
    return true;
}

void MemoryCapture::stop() {
    std::thread t;
    {
        std::lock_guard lock(mutex_);
        if (stopFlag_) stopFlag_->store(true);
        running_ = false;
        t = std::move(thread_);
    }
    if (t.joinable()) {
        if (t.get_id() == std::this_thread::get_id()) t.detach();
        else t.join();
    }
}

bool MemoryCapture::isRunning() {
    std::lock_guard lock(mutex_);
    return running_;
}

bool MemoryCapture::setCurrentDevice(std::uint32_t device) {
    currentDevice_ = device;
    return true;
}

void MemoryCapture::waitUntilDrained() {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [this] { return finished_; });
}

std::shared_ptr<MemoryCapture> MemoryCapture::fromWavFile(const std::filesystem::path& path, Options options) {
    std::string data = readFile(path);
    auto u16 = [&](std::size_t o) { return static_cast<std::uint16_t>(static_cast<unsigned char>(data[o]) | (static_cast<unsigned char>(data[o + 1]) << 8)); };
    auto u32 = [&](std::size_t o) { return static_cast<std::uint32_t>(u16(o)) | (static_cast<std::uint32_t>(u16(o + 2)) << 16); };
    if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0)
        throw Error("Not a WAV file: " + path.string());
    std::uint16_t format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    std::size_t at = 12;
    while (at + 8 <= data.size()) {
        std::string id = data.substr(at, 4);
        std::size_t size = u32(at + 4);
        std::size_t body = at + 8;
        if (body + size > data.size()) size = data.size() - body;
        if (id == "fmt " && size >= 16) {
            format = u16(body);
            channels = u16(body + 2);
            rate = u32(body + 4);
            bits = u16(body + 14);
            if (format == 0xFFFE && size >= 26) format = u16(body + 24);
        } else if (id == "data") {
            if (channels == 0 || rate == 0) break;
            std::vector<float> samples;
            std::size_t frameBytes = static_cast<std::size_t>(channels) * (bits / 8);
            if (frameBytes == 0) break;
            for (std::size_t f = body; f + frameBytes <= body + size; f += frameBytes) {
                float sum = 0;
                for (std::size_t c = 0; c < channels; ++c) {
                    std::size_t o = f + c * (bits / 8);
                    if (format == 1 && bits == 16) sum += static_cast<std::int16_t>(u16(o)) / 32768.0f;
                    else if (format == 3 && bits == 32) {
                        std::uint32_t raw = u32(o);
                        float v;
                        std::memcpy(&v, &raw, 4);
                        sum += v;
                    } else
                        throw Error("Unsupported WAV sample format: " + path.string());
                }
                samples.push_back(sum / channels);
            }
            return std::make_shared<MemoryCapture>(std::move(samples), rate, options);
        }
        at = body + size + (size & 1);
    }
    throw Error("WAV file has no audio: " + path.string());
}

namespace {
std::mutex sharedMutex;
std::shared_ptr<AudioCapture> sharedCapture;
}  // namespace

std::shared_ptr<AudioCapture> shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedCapture) {
        MemoryCapture::Options none;
        none.canStart = false;
        sharedCapture = std::make_shared<MemoryCapture>(std::vector<float>{}, 16000, none);
    }
    return sharedCapture;
}

void setShared(std::shared_ptr<AudioCapture> capture) {
    std::lock_guard lock(sharedMutex);
    sharedCapture = std::move(capture);
}

}  // namespace zov::platform::audio_capture
