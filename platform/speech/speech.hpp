#pragma once
// The system's on-device speech recogniser: authorisation, the locales whose
// recogniser assets are installed, asset installation, and an analyzer with
// one transcriber module that takes audio and reports guesses (volatile
// results) and settled text. This platform has no such recogniser: the
// process's framework is "unavailable" unless another one is set (tests set
// a scripted one).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zov::platform::speech {

enum class AuthorizationStatus { notDetermined, denied, restricted, authorized };

struct AudioFormat {
    double sampleRate = 16000;
    int channels = 1;  // samples reach the analyzer as one channel of floats
    bool operator==(const AudioFormat&) const = default;
};

struct TranscriberSettings {
    std::string locale;           // BCP 47 identifier
    bool volatileResults = true;  // report guesses before settled text
};

struct TranscriptionResult {
    std::string text;
    bool isFinal = false;
};

// One analyzer with one transcriber module. Calls may come from any thread.
class Analyzer {
public:
    virtual ~Analyzer() = default;
    // Contextual words (the tag "general"); throws zov::Error when refused.
    virtual void setContext(const std::vector<std::string>& words) = 0;
    virtual std::optional<AudioFormat> bestAvailableAudioFormat() = 0;
    // Starts taking input. Results arrive on the analyzer's own thread; `onEnd`
    // runs once when they end (with an error text when reading them failed).
    // Throws zov::Error when the analyzer cannot start.
    virtual void start(std::function<void(TranscriptionResult)> onResult,
                       std::function<void(std::optional<std::string>)> onEnd) = 0;
    // One buffer of input (never blocks).
    virtual void feed(std::vector<float> samples) = 0;
    // The input has ended: finishes what it has, reports the last results,
    // then ends them. Throws zov::Error on failure.
    virtual void finalizeThroughEndOfInput() = 0;
    // Stops at once; no further results.
    virtual void cancelAndFinishNow() = 0;
};

class SpeechFramework {
public:
    virtual ~SpeechFramework() = default;
    // Whether this system has the recogniser at all (a runtime question).
    virtual bool available() = 0;
    virtual AuthorizationStatus authorizationStatus() = 0;
    // Shows the system's prompt once; `done` may run on any thread.
    virtual void requestAuthorization(std::function<void(AuthorizationStatus)> done) = 0;
    virtual std::vector<std::string> installedLocales() = 0;
    // None when the assets are installed; else the download-and-install to
    // run. Throws zov::Error when no request can be made.
    virtual std::optional<std::function<void()>> assetInstallationRequest(const TranscriberSettings& settings) = 0;
    // Throws zov::Error when no analyzer can be made.
    virtual std::shared_ptr<Analyzer> makeAnalyzer(const TranscriberSettings& settings) = 0;
};

// The process's framework: an unavailable one unless set.
std::shared_ptr<SpeechFramework> shared();
void setShared(std::shared_ptr<SpeechFramework> framework);

}  // namespace zov::platform::speech
