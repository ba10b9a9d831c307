#pragma once
// Public entry of the Orvel family: English text (or phonemes) to 24 kHz
// speech in an American or British preset voice. Text is cut into sentences,
// normalised, phonemised with the Kokoro English lexicons (the neural G2P for
// the words they lack), cut into pieces of at most 510 phonemes and spoken
// piece by piece; the pieces' audio is joined end to end.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/runtime/logger.hpp"
#include "speech/tts/frontend/g2p_model.hpp"
#include "speech/tts/frontend/lexicon_asset_cache.hpp"
#include "speech/tts/kokoro/frontends/english/english_phonemizer.hpp"
#include "speech/tts/orvel/model_store.hpp"

namespace zov::speech {

class OrvelManager {
public:
    using MLComputeUnits = platform::coreml::MLComputeUnits;

    OrvelManager(OrvelVersion version, OrvelVariant variant, std::optional<std::filesystem::path> directory,
                 MLComputeUnits computeUnits);

    OrvelVersion version() const { return version_; }
    int sampleRate() const { return OrvelConstants::sampleRate; }
    const std::vector<OrvelVoice>& voices() const { return speech::voices(version_); }

    // Loads the models and vocabulary and prepares the English front end.
    void initialize(const CancellationToken& cancel = {});
    // Both models loaded (the vocabulary is not consulted).
    bool isAvailable() const;
    std::vector<float> synthesize(std::string_view text, OrvelVoice voice, float speed, std::uint64_t noiseSeed,
                                  const CancellationToken& cancel = {});
    // Phonemes as given, without the text front end.
    std::vector<float> synthesizePhonemes(std::string_view phonemes, OrvelVoice voice, float speed,
                                          std::uint64_t noiseSeed, const CancellationToken& cancel = {});
    // The text front end's phoneme string for the whole text, unchunked.
    std::string phonemes(std::string_view text, OrvelVoice voice, const CancellationToken& cancel = {});
    void cleanup();

    // Sentences by line breaks and by ".", "!", "?" or "…" before whitespace.
    static std::vector<std::string> sentences(std::string_view text);

private:
    void checkVoice(OrvelVoice voice) const;
    std::vector<float> synthesizeChunks(const std::vector<std::string>& chunks, OrvelVoice voice, float speed,
                                        std::uint64_t noiseSeed, const CancellationToken& cancel);
    KokoroAneEnglishPhonemizer ensurePhonemizer(bool british, const CancellationToken& cancel);

    AppLogger logger_{"OrvelManager"};
    const std::shared_ptr<OrvelModelStore> store_;
    const std::shared_ptr<G2PModel> englishG2P_;
    LexiconAssetCache americanLexiconCache_;
    LexiconAssetCache britishLexiconCache_;
    const OrvelVersion version_;
    mutable std::mutex mutex_;  // the cached phonemizers and the front-end flag
    std::optional<KokoroAneEnglishPhonemizer> americanPhonemizer_;
    std::optional<KokoroAneEnglishPhonemizer> britishPhonemizer_;
    bool englishFrontendReady_ = false;
    std::mutex synthesisMutex_;  // one call's chunks run without a cleanup in between
};

}  // namespace zov::speech
