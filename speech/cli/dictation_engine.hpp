#pragma once
// The dictation server's speech side: live utterances gated by streaming voice
// activity (partials while speaking, vocabulary-boosted finals when speech
// ends), the user's vocabulary with its dictionary policy, and the file
// requests paragraphs, transcribe and simulate. One operation runs at a time;
// the request loop is its only caller. Event lines ("progress", "partial",
// "final", "log") go out through the emitter given at construction.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "speech/asr/tdt/manager.hpp"
#include "speech/asr/boosting/ctc_models.hpp"
#include "speech/asr/boosting/session.hpp"
#include "speech/asr/boosting/rescorer.hpp"
#include "speech/audio/vad.hpp"
#include "speech/cli/dictation_output.hpp"

namespace zov::speech::cli {

using Dictionary = std::set<std::string, std::less<>>;

// What the request loop calls; the real Engine and test doubles implement it.
class DictationEngine {
public:
    virtual ~DictationEngine() = default;
    virtual void prepare() = 0;
    virtual void start(const std::vector<std::string>& vocabulary) = 0;
    virtual void feed(const std::vector<float>& samples) = 0;
    virtual void finish() = 0;
    virtual void cancel() noexcept = 0;
    virtual JSONObject paragraphs(const std::string& path) = 0;
    virtual JSONObject transcribeFile(const std::string& path, const std::vector<std::string>& vocabulary) = 0;
    virtual JSONObject simulate(const std::string& path, const std::vector<std::string>& vocabulary) = 0;
};

// The failure of a file request made before any recogniser is available.
class EngineError : public zov::Error {
public:
    EngineError(std::string domain, int code);
    const std::string& domain() const { return domain_; }
    int code() const { return code_; }

private:
    std::string domain_;
    int code_;
};

class Engine : public DictationEngine {
public:
    using Emitter = std::function<void(const JSONObject&)>;

    static constexpr int sampleRate = 16000;
    static constexpr int stepLength = 4096;
    static constexpr std::size_t historyLength = 48000;
    static constexpr std::int64_t leadIn = 4800;
    static constexpr std::int64_t partialInterval = 9600;
    static constexpr std::size_t shortestFinal = 4000;
    static constexpr std::size_t shortestRecognitionInput = 16000;
    static constexpr std::size_t shortestParagraphsFile = 8000;
    static constexpr std::size_t simulateSlice = 2048;
    static inline const std::filesystem::path defaultDictionaryPath = "/usr/share/dict/words";

    explicit Engine(Emitter emit = &cli::emit);
    ~Engine() override;

    void prepare() override;
    void start(const std::vector<std::string>& vocabulary) override;
    void feed(const std::vector<float>& samples) override;
    void finish() override;
    void cancel() noexcept override;
    JSONObject paragraphs(const std::string& path) override;
    JSONObject transcribeFile(const std::string& path, const std::vector<std::string>& vocabulary) override;
    JSONObject simulate(const std::string& path, const std::vector<std::string>& vocabulary) override;

    // ---- Vocabulary policy (type-level) ----
    // VANTOR_SPEECH_CBW (default 2.0) and VANTOR_SPEECH_MIN_SIM (default 0.6),
    // read once.
    static const VocabularyBoostingSession::Thresholds& thresholds();
    // The word list's lines that begin with a lower-case letter; read once
    // from the current dictionary path.
    static const Dictionary& dictionary();
    // Replaces the word list (read at once); for tests and other platforms.
    static void useDictionaryFile(const std::filesystem::path& path);
    static Dictionary readDictionary(const std::filesystem::path& path);
    // Terms trimmed of spaces and tabs, longer than 3 characters, unique, sorted.
    static std::vector<std::string> acceptedTerms(const std::vector<std::string>& vocabulary);
    // Lower-cased, split at everything but letters and apostrophes.
    static std::vector<std::string> words(std::string_view text);
    static bool isOrdinary(std::string_view word, const Dictionary& dictionary = Engine::dictionary());
    static bool keep(std::string_view from, std::string_view to, const Dictionary& dictionary = Engine::dictionary());
    // The rescored text with refused replacements undone at the place they
    // were made; one log line per proposed replacement.
    static std::string applying(const VocabularyRescorer::RescoreOutput& output, const std::string& recognised,
                                const Emitter& emit, const Dictionary& dictionary = Engine::dictionary());
    // Timed words grouped into paragraph objects {"text","start","end"}.
    static JSONObject group(const std::string& text, const std::vector<TokenTiming>& tokens);

    // ---- Views for tests ----
    const std::vector<std::string>& finals() const { return finals_; }
    bool speaking() const { return speaking_; }
    std::size_t pendingSamples() const { return inbox_.size(); }
    std::size_t utteranceSamples() const { return utterance_.size(); }
    std::int64_t consumed() const { return consumed_; }
    bool hasRecogniser() const { return asr_ != nullptr; }
    bool hasBoosting() const { return boosting_ != nullptr; }
    const VocabularyBoostingSession* boostingSession() const { return boosting_.get(); }
    bool hasCtcModels() const { return ctc_.has_value(); }

private:
    void prepareLocked();
    void configureVocabulary(const std::vector<std::string>& vocabulary);
    void startLocked(const std::vector<std::string>& vocabulary);
    void feedLocked(const std::vector<float>& samples);
    void step(const std::vector<float>& samples);
    void settle();
    void finishLocked();
    std::string recognise(const std::vector<float>& samples, bool boost);
    static std::vector<float> readFile(const std::string& path);

    std::recursive_mutex mutex_;
    Emitter emit_;
    std::unique_ptr<AsrManager> asr_;
    std::unique_ptr<VadManager> vad_;
    std::optional<CtcModels> ctc_;
    std::unique_ptr<VocabularyBoostingSession> boosting_;
    // The accepted term list last configured; a session is reused only for
    // the very same list.
    std::optional<std::vector<std::string>> boostingTerms_;
    std::optional<VadStreamState> vadState_;
    std::vector<float> inbox_;
    std::vector<float> history_;
    std::int64_t consumed_ = 0;
    std::vector<float> utterance_;
    bool speaking_ = false;
    std::int64_t sinceLastPartial_ = 0;
    std::string lastPartial_;
    std::vector<std::string> finals_;
    const VadSegmentationConfig segmentation_;
};

}  // namespace zov::speech::cli
