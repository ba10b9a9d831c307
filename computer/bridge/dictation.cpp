#include "computer/bridge/dictation.hpp"

#include "computer/core/answer.hpp"
#include "computer/core/main_thread.hpp"
#include "platform/audio_devices/memory.hpp"
#include "platform/audio_devices/pulse.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace zov::computer {

using nlohmann::json;

namespace {

class UnavailableRecognizer : public SpeechRecognizer {
public:
    void requestAuthorization(std::function<void(Authorization)> done) override { done(Authorization::authorized); }
    bool isAvailable() override { return false; }
    bool supportsOnDeviceRecognition() override { return false; }
    std::shared_ptr<Task> start(bool, Handler) override { return nullptr; }
};

std::mutex recognizerMutex;
std::shared_ptr<SpeechRecognizer> recognizerSlot;

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < s.size()) {
        std::size_t space = s.find(' ', at);
        if (space == std::string::npos) space = s.size();
        if (space > at) out.push_back(s.substr(at, space - at));
        at = space + 1;
    }
    return out;
}

std::string normalised(const std::string& word) {
    std::u32string kept;
    for (char32_t c : text::toUtf32(text::toLower(word)))
        if (text::isLetter(c) || text::isNumber(c)) kept += c;
    return text::fromUtf32(kept);
}

std::vector<std::string> normalisedWords(const std::string& s) {
    std::vector<std::string> out;
    for (const auto& w : words(s)) out.push_back(normalised(w));
    return out;
}

void event(json fields) {
    fields["event"] = "dictation";
    answer(fields);
}

void errorEvent(const char* message) { event(json{{"final", false}, {"stopped", true}, {"error", message}}); }

}  // namespace

std::shared_ptr<SpeechRecognizer> sharedSpeechRecognizer() {
    std::lock_guard lock(recognizerMutex);
    if (!recognizerSlot) recognizerSlot = std::make_shared<UnavailableRecognizer>();
    return recognizerSlot;
}

void setSharedSpeechRecognizer(std::shared_ptr<SpeechRecognizer> recognizer) {
    std::lock_guard lock(recognizerMutex);
    recognizerSlot = std::move(recognizer);
}

Dictation& Dictation::shared() {
    static auto* dictation = new Dictation(sharedSpeechRecognizer(), platform::audio_capture::shared());
    return *dictation;
}

Dictation::Dictation(std::shared_ptr<SpeechRecognizer> recognizer,
                     std::shared_ptr<platform::audio_capture::AudioCapture> capture,
                     std::shared_ptr<platform::audio_devices::AudioHardware> hardware)
    : recognizer_(std::move(recognizer)), capture_(std::move(capture)), hardware_(std::move(hardware)) {}

std::shared_ptr<platform::audio_devices::AudioHardware> Dictation::defaultAudioHardware() {
    namespace ad = platform::audio_devices;
    static const std::shared_ptr<ad::AudioHardware> hardware = []() -> std::shared_ptr<ad::AudioHardware> {
        // Only reads are made here, so listener calls (never registered) may run anywhere.
        ad::Deliver direct = [](std::function<void()> fn) { fn(); };
        if (auto pulse = ad::PulseAudioHardware::connect(direct)) {
            return std::shared_ptr<ad::AudioHardware>(std::move(pulse));
        }
        return std::make_shared<ad::MemoryAudioHardware>();
    }();
    return hardware;
}

void Dictation::preferBuiltInMic(platform::audio_capture::AudioCapture& over) {
    preferBuiltInMic(over, *defaultAudioHardware());
}

void Dictation::preferBuiltInMic(platform::audio_capture::AudioCapture& over,
                                 platform::audio_devices::AudioHardware& hardware) {
    namespace ad = platform::audio_devices;
    const ad::AudioObjectPropertyAddress defaultInput{ad::kAudioHardwarePropertyDefaultInputDevice};
    const ad::AudioObjectPropertyAddress transport{ad::kAudioDevicePropertyTransportType};
    const ad::AudioObjectPropertyAddress devices{ad::kAudioHardwarePropertyDevices};
    const ad::AudioObjectPropertyAddress inputStreams{ad::kAudioDevicePropertyStreams,
                                                      ad::kAudioObjectPropertyScopeInput};

    auto current = hardware.readUInt32(ad::kAudioObjectSystemObject, defaultInput);
    if (!current) return;
    auto kind = hardware.readUInt32(*current, transport);
    if (!kind || (*kind != ad::kAudioDeviceTransportTypeBluetooth && *kind != ad::kAudioDeviceTransportTypeBluetoothLE))
        return;
    auto size = hardware.propertyDataSize(ad::kAudioObjectSystemObject, devices);
    if (!size) return;
    auto ids = hardware.readIDs(ad::kAudioObjectSystemObject, devices);
    if (!ids) return;
    for (ad::AudioObjectID id : *ids) {
        auto deviceKind = hardware.readUInt32(id, transport);
        if (!deviceKind || *deviceKind != ad::kAudioDeviceTransportTypeBuiltIn) continue;
        auto streams = hardware.propertyDataSize(id, inputStreams);
        if (streams && *streams != 0) {
            // Whether the unit took the device is not checked: dictation goes
            // on with whatever input it has.
            over.setCurrentDevice(id);
            return;
        }
    }
}

std::string Dictation::join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + " " + b;
}

std::string Dictation::merge(const std::string& a, const std::string& b) {
    auto bw = words(b);
    auto an = normalisedWords(a);
    auto bn = normalisedWords(b);
    if (an.empty() || bn.empty()) return join(a, b);
    if (bn.size() >= an.size() && std::equal(an.begin(), an.end(), bn.begin())) return b;
    std::size_t k = 0;
    for (std::size_t n = std::min(an.size(), bn.size()); n >= 2; --n) {
        if (std::equal(an.end() - static_cast<std::ptrdiff_t>(n), an.end(), bn.begin())) {
            k = n;
            break;
        }
    }
    std::string rest;
    for (std::size_t i = k; i < bw.size(); ++i) rest = rest.empty() ? bw[i] : rest + " " + bw[i];
    return join(a, rest);
}

std::optional<double> Dictation::level(const std::vector<float>& samples) {
    if (samples.empty()) return std::nullopt;
    float sum = 0;
    for (float s : samples) sum += s * s;
    float rms = std::sqrt(sum / static_cast<float>(samples.size()));
    double db = 20 * std::log10(std::max(static_cast<double>(rms), 1e-7));
    double l = (db + 50) / 40;
    if (std::isnan(l)) return 0.0;
    return std::clamp(l, 0.0, 1.0);
}

void Dictation::start() {
    if (task_) return;
    std::weak_ptr<bool> alive = alive_;
    recognizer_->requestAuthorization([this, alive](SpeechRecognizer::Authorization status) {
        onMainThread([this, alive, status] {
            if (!alive.lock()) return;
            if (status != SpeechRecognizer::Authorization::authorized) {
                errorEvent("Speech Recognition is off for Zov. Turn it on in System Settings › Privacy & Security.");
                return;
            }
            capture_->requestAccess([this, alive](bool granted) {
                onMainThread([this, alive, granted] {
                    if (!alive.lock()) return;
                    if (!granted) {
                        errorEvent("The microphone is off for Zov. Turn it on in System Settings › Privacy & Security.");
                        return;
                    }
                    listen();
                });
            });
        });
    });
}

void Dictation::listen() {
    if (task_) return;  // a second start whose answers came back later
    if (!recognizer_->isAvailable()) {
        errorEvent("Speech recognition isn't available right now.");
        return;
    }
    std::uint64_t generation = nextRequest_++;
    request_ = generation;
    committed_ = false;
    kept_.clear();
    volatile_.clear();
    volatileStart_ = 0;
    volatileEnd_ = 0;
    if (!hardware_) hardware_ = defaultAudioHardware();
    preferBuiltInMic(*capture_, *hardware_);
    std::weak_ptr<bool> alive = alive_;
    auto task = recognizer_->start(recognizer_->supportsOnDeviceRecognition(),
                                   [this, alive, generation](std::optional<SpeechRecognizer::Result> result,
                                                             std::optional<std::string> error) {
                                       onMainThread([this, alive, generation, result = std::move(result),
                                                     error = std::move(error)] {
                                           if (alive.lock()) handle(generation, result, error);
                                       });
                                   });
    if (!task) {
        errorEvent("Speech recognition isn't available right now.");
        request_ = 0;
        return;
    }
    task_ = task;
    bool started = capture_->start(2048, [task](const platform::audio_capture::Buffer& buffer) {
        if (buffer.channels.empty() || buffer.frames() == 0) return;
        task->append(buffer.channels.front(), buffer.sampleRate);
        if (auto l = level(buffer.channels.front())) event(json{{"level", *l}});
    });
    if (!started) {
        errorEvent("Couldn't start the microphone.");
        cleanUp();
    }
}

bool Dictation::newPass(const std::string& text, double start) const {
    auto prev = normalisedWords(volatile_);
    auto next = normalisedWords(text);
    std::size_t n = std::min<std::size_t>({prev.size(), next.size(), 3});
    if (n > 0 && std::equal(prev.begin(), prev.begin() + static_cast<std::ptrdiff_t>(n), next.begin())) return false;
    if (volatileEnd_ > 0 || start > 0) return start > volatileStart_ + 0.3 && start >= volatileEnd_ - 0.4;
    if (prev.size() >= 3 && next.size() < prev.size() && !next.empty())
        return std::find(prev.begin(), prev.begin() + 3, next.front()) == prev.begin() + 3;
    return false;
}

void Dictation::handle(std::uint64_t generation, std::optional<SpeechRecognizer::Result> result,
                       std::optional<std::string> error) {
    if (request_ == 0 || request_ != generation || committed_) return;
    if (result) {
        std::string text = text::trim(result->formattedString);
        std::string shown;
        if (text.empty()) {
            shown = merge(kept_, volatile_);
        } else {
            double start = result->segments.empty() ? 0 : result->segments.front().timestamp;
            double end = result->segments.empty() ? 0 : result->segments.back().timestamp + result->segments.back().duration;
            if (!volatile_.empty() && newPass(text, start)) kept_ = merge(kept_, volatile_);
            volatile_ = text;
            volatileStart_ = start;
            volatileEnd_ = end;
            shown = merge(kept_, text);
        }
        if (result->isFinal) {
            committed_ = true;
            event(json{{"final", true}, {"stopped", true}, {"text", shown}});
            cleanUp();
            return;
        }
        event(json{{"final", false}, {"stopped", false}, {"text", shown}});
    }
    if (error) {
        std::string shown = merge(kept_, volatile_);
        committed_ = true;
        if (!shown.empty()) event(json{{"final", true}, {"stopped", true}, {"text", shown}});
        else event(json{{"final", false}, {"stopped", true}});
        cleanUp();
    }
}

void Dictation::stop() {
    if (task_) {
        capture_->stop();
        if (request_) task_->endAudio();
        return;
    }
    event(json{{"final", false}, {"stopped", true}});
}

void Dictation::cleanUp() {
    capture_->stop();
    request_ = 0;
    if (auto task = std::move(task_)) task->cancel();
    task_ = nullptr;
}

}  // namespace zov::computer
