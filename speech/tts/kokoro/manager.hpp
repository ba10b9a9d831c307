#pragma once
// The entry point of the Kokoro family: one manager per language variant and
// model set turns text (or a ready phoneme string) in a chosen voice and
// speed into 24 kHz mono samples or WAV bytes. It owns the text front end,
// cuts long phoneme strings into chunks of at most 510 scalars, encodes each
// and runs the seven-stage chain or the v3 pipeline.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/tts/frontend/lexicon_asset_cache.hpp"
#include "speech/tts/kokoro/frontends/english/english_phonemizer.hpp"
#include "speech/tts/kokoro/model_store.hpp"

namespace zov::speech {

class G2PModel;

class KokoroAneManager {
public:
    KokoroAneManager(KokoroAneVariant variant, std::optional<std::string> defaultVoice = std::nullopt,
                     std::optional<std::filesystem::path> directory = std::nullopt,
                     KokoroAneComputeUnits computeUnits = KokoroAneComputeUnits::defaultUnits(),
                     std::shared_ptr<KokoroAneModelStore> modelStore = nullptr,
                     KokoroAneVersion version = KokoroAneVersion::legacy);

    void initialize(const std::optional<std::vector<std::string>>& preloadVoices = std::nullopt,
                    const CancellationToken& cancel = {});
    bool isAvailable() const;
    void setDefaultVoice(std::string voice);
    void setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon);
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
    void prepareEnglishFrontend(const CancellationToken& cancel = {});

    std::string englishPhonemes(const std::string& text, const CancellationToken& cancel = {});
    std::string phonemes(const std::string& text, const CancellationToken& cancel = {});

    std::vector<std::uint8_t> synthesize(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                         float speed = KokoroAneConstants::defaultSpeed,
                                         const CancellationToken& cancel = {});
    KokoroAneSynthesisResult synthesizeDetailed(const std::string& text,
                                                const std::optional<std::string>& voice = std::nullopt,
                                                float speed = KokoroAneConstants::defaultSpeed,
                                                const CancellationToken& cancel = {});
    std::vector<std::uint8_t> synthesizeFromPhonemes(const std::string& phonemes,
                                                     const std::optional<std::string>& voice = std::nullopt,
                                                     float speed = KokoroAneConstants::defaultSpeed,
                                                     const CancellationToken& cancel = {});
    KokoroAneSynthesisResult synthesizeFromPhonemesDetailed(const std::string& phonemes,
                                                            const std::optional<std::string>& voice = std::nullopt,
                                                            float speed = KokoroAneConstants::defaultSpeed,
                                                            const CancellationToken& cancel = {});
    void cleanup();

    KokoroAneModelStore& store() { return *store_; }
    // True when every scalar lies in the ranges of Latin, IPA and punctuation (no digits).
    static bool looksLikePrecomputedJapaneseIPA(std::string_view text);

private:
    struct Frontend {
        std::optional<std::string> normalizedText;
        std::string phonemes;
    };
    Frontend resolveFrontend(const std::string& text, const CancellationToken& cancel);
    KokoroAneSynthesisResult runChain(const std::string& phonemes, const std::optional<std::string>& normalizedText,
                                      const std::optional<std::string>& voice, float speed,
                                      const CancellationToken& cancel);
    // runChain on a chunk, cut again at its last word boundary under the frame
    // cap (and so on) when its predicted durations pass it.
    std::vector<KokoroAneSynthesisResult> runChainWithinFrameCap(const std::string& phonemes,
                                                                 const std::optional<std::string>& voice, float speed,
                                                                 const CancellationToken& cancel);
    KokoroAneEnglishPhonemizer ensureEnglishPhonemizer(const CancellationToken& cancel);
    std::string phonemizeEnglish(const std::string& normalized, const CancellationToken& cancel);
    static std::string nonEmpty(const std::string& phonemes, const std::string& text);
    static std::vector<std::uint8_t> wav(const KokoroAneSynthesisResult& result);

    AppLogger logger_{"KokoroAneManager"};
    std::shared_ptr<KokoroAneModelStore> store_;
    const KokoroAneVariant variant_;
    mutable std::mutex mutex_;
    std::string defaultVoice_;
    std::optional<KokoroAneEnglishPhonemizer> englishPhonemizer_;
    std::unordered_map<std::string, std::string> englishCustomLexicon_;
    LexiconAssetCache englishLexiconCache_;
    bool englishFrontendReady_ = false;
    std::shared_ptr<G2PModel> englishG2P_;
};

}  // namespace zov::speech
