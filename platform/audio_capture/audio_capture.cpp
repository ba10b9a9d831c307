#include "platform/audio_capture/audio_capture.hpp"
#include "platform/audio_capture/pulse_capture.hpp"

#include "platform/base/error.hpp"
#include "platform/base/util.hpp"
#include "platform/dispatch/in_flight.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

namespace zov::platform::audio_capture {

std::shared_ptr<void> AudioCapture::observeConfigurationChange(std::function<void()> changed) {
    auto slot = std::make_shared<dispatch::CallbackSlot<void()>>();
    slot->set(std::move(changed));
    {
        std::lock_guard lock(observersMutex_);
        std::erase_if(observers_, [](const auto& o) { return o->empty(); });
        observers_.push_back(slot);
    }
    // Dropping the token clears the slot, which waits for a notice already
    // running on another thread: afterwards the observer's owner may go.
    struct Token {
        explicit Token(std::shared_ptr<dispatch::CallbackSlot<void()>> s) : slot(std::move(s)) {}
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;
        ~Token() { slot->set({}); }
        std::shared_ptr<dispatch::CallbackSlot<void()>> slot;
    };
    return std::make_shared<Token>(std::move(slot));
}

void AudioCapture::configurationChanged() {
    std::vector<std::shared_ptr<dispatch::CallbackSlot<void()>>> live;
    {
        std::lock_guard lock(observersMutex_);
        live = observers_;
    }
    for (auto& slot : live) slot->call();
}

MemoryCapture::MemoryCapture(std::vector<float> samples, double sampleRate, Options options)
    : MemoryCapture(Channels{{std::move(samples)}}, sampleRate, std::move(options)) {}

MemoryCapture::MemoryCapture(Channels channels, double sampleRate, Options options)
    : channels_(std::move(channels.samples)), sampleRate_(sampleRate > 0 ? sampleRate : 16000), options_(std::move(options)) {
    std::size_t shortest = channels_.empty() ? 0 : channels_.front().size();
    for (auto& c : channels_) shortest = std::min(shortest, c.size());
    for (auto& c : channels_) c.resize(shortest);
}

void MemoryCapture::refuseStart(std::string why) {
    std::lock_guard lock(mutex_);
    options_.canStart = false;
    options_.startError = std::move(why);
}

std::string MemoryCapture::lastError() {
    std::lock_guard lock(mutex_);
    return options_.startError;
}

Format MemoryCapture::format() { return {sampleRate_, static_cast<int>(channels_.size())}; }

MemoryCapture::~MemoryCapture() { stop(); }

void MemoryCapture::requestAccess(std::function<void(bool)> done) {
    bool granted = options_.granted;
    std::thread([done = std::move(done), granted, flight = dispatch::InFlight::make()] {
        done(granted);
        flight->release();
    }).detach();
}

bool MemoryCapture::start(std::size_t bufferFrames, OnBuffer onBuffer) {
    stop();
    std::lock_guard lock(mutex_);
    if (!options_.canStart || !options_.granted || channels_.empty()) return false;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    stopFlag_ = flag;
    running_ = true;
    finished_ = false;
    std::size_t step = std::max<std::size_t>(1, bufferFrames);
    // Buffers delivered at once are in flight until the last one is.
    auto flight = options_.realtime ? nullptr : dispatch::InFlight::make();
    thread_ = std::thread([this, flag, step, flight, onBuffer = std::move(onBuffer)] {
        const std::size_t total = channels_.front().size();
        // Paced against the start, not buffer by buffer: a late wake-up on a
        // busy machine is caught up, as a device's backlog would be, so the
        // sound never falls behind the wall clock.
        const auto begin = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < total && !flag->load(); at += step) {
            Buffer b;
            b.sampleRate = sampleRate_;
            std::size_t n = std::min(step, total - at);
            for (const auto& c : channels_)
                b.channels.emplace_back(c.begin() + static_cast<std::ptrdiff_t>(at),
                                        c.begin() + static_cast<std::ptrdiff_t>(at + n));
            onBuffer(b);
            if (options_.realtime)
                std::this_thread::sleep_until(
                    begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(static_cast<double>(at + n) / sampleRate_)));
        }
        if (flight) flight->release();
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
            if (!(format == 1 && bits == 16) && !(format == 3 && bits == 32))
                throw Error("Unsupported WAV sample format: " + path.string());
            std::vector<std::vector<float>> samples(channels);
            std::size_t frameBytes = static_cast<std::size_t>(channels) * (bits / 8);
            for (auto& c : samples) c.reserve(size / frameBytes);
            for (std::size_t f = body; f + frameBytes <= body + size; f += frameBytes) {
                for (std::size_t c = 0; c < channels; ++c) {
                    std::size_t o = f + c * (bits / 8);
                    float v;
                    if (format == 1) {
                        v = static_cast<std::int16_t>(u16(o)) / 32768.0f;
                    } else {
                        std::uint32_t raw = u32(o);
                        std::memcpy(&v, &raw, 4);
                    }
                    samples[c].push_back(v);
                }
            }
            if (!options.keepChannels && channels > 1) {
                std::vector<float> mixed(samples.front().size());
                for (std::size_t i = 0; i < mixed.size(); ++i) {
                    float sum = 0;
                    for (const auto& c : samples) sum += c[i];
                    mixed[i] = sum / channels;
                }
                samples.assign(1, std::move(mixed));
            }
            return std::make_shared<MemoryCapture>(Channels{std::move(samples)}, rate, options);
        }
        at = body + size + (size & 1);
    }
    throw Error("WAV file has no audio: " + path.string());
}

std::shared_ptr<MemoryCapture> scenarioCapture(const std::filesystem::path& path) {
    MemoryCapture::Options options;
    options.realtime = true;
    options.keepChannels = true;
    if (path.extension() != ".json") return MemoryCapture::fromWavFile(path, options);
    const auto doc = nlohmann::json::parse(readFile(path), nullptr, false);
    if (!doc.is_object() || !doc.contains("wav") || !doc["wav"].is_string())
        throw Error("A microphone scenario needs \"wav\": " + path.string());
    if (auto g = doc.find("granted"); g != doc.end() && g->is_boolean()) options.granted = g->get<bool>();
    if (auto r = doc.find("realtime"); r != doc.end() && r->is_boolean()) options.realtime = r->get<bool>();
    if (auto e = doc.find("start_error"); e != doc.end() && e->is_string()) {
        options.canStart = false;
        options.startError = e->get<std::string>();
    }
    std::filesystem::path wav = doc["wav"].get<std::string>();
    if (wav.is_relative()) wav = path.parent_path() / wav;
    return MemoryCapture::fromWavFile(wav, options);
}

namespace {
std::mutex sharedMutex;
std::shared_ptr<AudioCapture> sharedCapture;

std::shared_ptr<AudioCapture> defaultCapture() {
    if (auto path = envString("ZOV_AUDIO_SCENARIO"); path && !path->empty()) {
        try {
            return scenarioCapture(*path);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Cannot use the microphone scenario %s: %s\n", path->c_str(), e.what());
        }
    }
    if (PulseCapture::serverAvailable()) {
        PulseCapture::Options microphone;
        microphone.sampleRate = 0;  // the source's own format
        microphone.channels = 0;
        microphone.streamName = "Zov dictation";
        return std::make_shared<PulseCapture>(microphone);
    }
    MemoryCapture::Options none;
    none.canStart = false;
    none.startError = "No microphone is connected.";
    return std::make_shared<MemoryCapture>(MemoryCapture::Channels{}, 16000, none);
}
}  // namespace

std::shared_ptr<AudioCapture> shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedCapture) sharedCapture = defaultCapture();
    return sharedCapture;
}

void setShared(std::shared_ptr<AudioCapture> capture) {
    std::lock_guard lock(sharedMutex);
    sharedCapture = std::move(capture);
}

}  // namespace zov::platform::audio_capture
