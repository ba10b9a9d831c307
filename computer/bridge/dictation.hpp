#pragma once
// The simple host dictation ("dictate_start" and the other "dictate_" actions):
// microphone to text with the speech recogniser, streamed as "dictation" events.
#include "platform/audio_capture/audio_capture.hpp"
#include "platform/audio_devices/audio_devices.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zov::computer {

// A live speech recogniser with partial results. Callbacks may come from any
// thread.
class SpeechRecognizer {
public:
    struct Segment {
        double timestamp = 0;
        double duration = 0;
        std::string substring;  // the word
    };
    struct Result {
        std::string formattedString;
        std::vector<Segment> segments;
        bool isFinal = false;
    };
    // Called with a result, an error text, or both.
    using Handler = std::function<void(std::optional<Result>, std::optional<std::string> error)>;

    class Task {
    public:
        virtual ~Task() = default;
        virtual void append(const std::vector<float>& samples, double sampleRate) = 0;
        virtual void endAudio() = 0;
        virtual void cancel() = 0;
    };

    enum class Authorization { authorized, denied, restricted, notDetermined };

    virtual ~SpeechRecognizer() = default;
    virtual void requestAuthorization(std::function<void(Authorization)> done) = 0;
    // False when there is no recogniser for the current language or it is not available.
    virtual bool isAvailable() = 0;
    virtual bool supportsOnDeviceRecognition() = 0;
    virtual std::shared_ptr<Task> start(bool onDevice, Handler handler) = 0;
};
// On Linux there is none: authorised, never available.
std::shared_ptr<SpeechRecognizer> sharedSpeechRecognizer();
void setSharedSpeechRecognizer(std::shared_ptr<SpeechRecognizer> recognizer);

class Dictation {
public:
    static Dictation& shared();
    // Without `hardware` the machine's audio devices are used (see
    // defaultAudioHardware), looked up when listening first begins.
    Dictation(std::shared_ptr<SpeechRecognizer> recognizer,
              std::shared_ptr<platform::audio_capture::AudioCapture> capture,
              std::shared_ptr<platform::audio_devices::AudioHardware> hardware = nullptr);

    // Main thread.
    void start();
    void stop();
    bool running() const { return task_ != nullptr; }

    static std::string merge(const std::string& a, const std::string& b);
    static std::string join(const std::string& a, const std::string& b);
    // (20 log10(max(rms, 1e-7)) + 50) / 40, clamped to 0...1; absent without frames.
    static std::optional<double> level(const std::vector<float>& samples);

    // While the default input device is a Bluetooth device (whose microphone
    // usually runs in a narrow-band headset mode), points `over` at the first
    // built-in device with input streams. Any failing read, another kind of
    // default input, or no built-in microphone leaves it as it was. Keeps no
    // state; the system-wide dictation can call it on its own input too.
    static void preferBuiltInMic(platform::audio_capture::AudioCapture& over,
                                 platform::audio_devices::AudioHardware& hardware);
    static void preferBuiltInMic(platform::audio_capture::AudioCapture& over);
    // PulseAudio when a server answers, otherwise no devices at all. Made on
    // first use and kept.
    static std::shared_ptr<platform::audio_devices::AudioHardware> defaultAudioHardware();

private:
    void listen();
    void handle(std::uint64_t generation, std::optional<SpeechRecognizer::Result> result,
                std::optional<std::string> error);
    void cleanUp();
    bool newPass(const std::string& text, double start) const;

    std::shared_ptr<SpeechRecognizer> recognizer_;
    std::shared_ptr<platform::audio_capture::AudioCapture> capture_;
    std::shared_ptr<platform::audio_devices::AudioHardware> hardware_;
    std::uint64_t request_ = 0;  // 0: no request
    std::uint64_t nextRequest_ = 1;
    std::shared_ptr<SpeechRecognizer::Task> task_;
    bool committed_ = false;
    std::string kept_;
    std::string volatile_;
    double volatileStart_ = 0;
    double volatileEnd_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zov::computer
