#pragma once
// Speech output for "speak" and "speak_stop": each speak() finishes when its
// own utterance has ended or was stopped.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zov::computer {

struct SpeechVoice {
    enum class Quality { standard, enhanced, premium };
    std::string identifier;
    std::string name;
    std::string language;  // a tag such as "en-GB"
    Quality quality = Quality::standard;
};

// The synthesiser the speaker drives. Utterances are spoken one after another;
// `ended` is called once per utterance, from any thread, when it finished or was
// cancelled.
class SpeechSynthesizer {
public:
    using Ended = std::function<void(std::uint64_t utterance, bool cancelled)>;
    virtual ~SpeechSynthesizer() = default;
    virtual void speak(std::uint64_t utterance, const std::string& text, const std::optional<SpeechVoice>& voice,
                       double rate, Ended ended) = 0;
    // Stops at once and drops queued utterances (each reported as cancelled).
    virtual void stopSpeaking() = 0;
    virtual std::vector<SpeechVoice> voices() = 0;
    // The platform's voice for a language tag, when it has one.
    virtual std::optional<SpeechVoice> voiceForLanguage(const std::string& tag) = 0;
};

// espeak-ng with its sound sent nowhere (no audio device is assumed).
std::shared_ptr<SpeechSynthesizer> makeEspeakSynthesizer();
// A synthesiser whose utterances end only when stopped (tests, and
// ZOV_SPEECH_OUTPUT=hold).
std::shared_ptr<SpeechSynthesizer> makeHoldingSynthesizer();

class Speaker {
public:
    // Default speech rate of the platform's scale (0..1), before the 1.04 factor.
    static constexpr double defaultSpeechRate = 0.5;

    explicit Speaker(std::shared_ptr<SpeechSynthesizer> synth);
    // Created on first use with espeak-ng, or the holding synthesiser when
    // ZOV_SPEECH_OUTPUT is "hold".
    static Speaker& shared();

    // Main thread. `done` runs on the main thread when the utterance ended or
    // stop() ran; at once for a text of only white space.
    void speak(const std::string& text, std::function<void()> done);
    // Main thread.
    void stop();
    std::size_t waitingCount() const { return waiting_.size(); }

    static std::optional<SpeechVoice> bestVoice(SpeechSynthesizer& synth, const std::vector<std::string>& preferred);
    // The user's preferred languages from the locale environment.
    static std::vector<std::string> preferredLanguages();

private:
    void ended(std::uint64_t utterance);
    std::shared_ptr<SpeechSynthesizer> synth_;
    std::map<std::uint64_t, std::function<void()>> waiting_;
    std::uint64_t next_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zov::computer
