#include "speech/tts/kokoro/manager.hpp"

#include "platform/coreml/capabilities.hpp"
#include "platform/text/text.hpp"
#include "speech/audio/audio_converter.hpp"
#include "speech/tts/frontend/english_text_normalizer.hpp"
#include "speech/tts/frontend/g2p_model.hpp"
#include "speech/tts/frontend/phoneme_chunker.hpp"
#include "speech/tts/kokoro/frontends/french/french_g2p.hpp"
#include "speech/tts/kokoro/frontends/japanese/cutlet.hpp"
#include "speech/tts/kokoro/frontends/japanese/japanese_g2p.hpp"
#include "speech/tts/kokoro/frontends/mandarin/mandarin_g2p.hpp"
#include "speech/tts/kokoro/frontends/spanish/spanish_g2p.hpp"
#include "speech/tts/kokoro/resource_downloader.hpp"
#include "speech/tts/kokoro/synthesizer.hpp"
#include "speech/tts/kokoro/v3/native_source.hpp"

namespace zov::speech {

namespace {

using Nemo = NemoTextNormalizer::Language;

// Every U+027E becomes "T", the token the vocabulary uses for that sound.
std::string fishhookToT(std::string text) {
    static const std::string fishhook = "\u027E";
    for (std::size_t at; (at = text.find(fishhook)) != std::string::npos;) text.replace(at, fishhook.size(), "T");
    return text;
}

// Where a chunk whose frames pass the cap is cut: the byte offset of the last
// space before which the chunk's frames (its start boundary included) leave
// room under the cap for the new end boundary. `durations` hold one value per
// id the vocabulary encodes, boundaries included; nothing when they do not, or
// when no word ends early enough.
std::optional<std::size_t> lastWordBoundaryUnderCap(const std::string& phonemes,
                                                    const std::vector<std::int32_t>& durations,
                                                    const KokoroAneVocab& vocab) {
    if (durations.empty() || durations.size() != vocab.encode(phonemes).size()) return std::nullopt;
    const std::int64_t cap = KokoroAneConstants::maxAcousticFrames;
    std::int64_t frames = durations.front();
    std::size_t next = 1;
    std::optional<std::size_t> cut;
    for (std::size_t i = 0; i < phonemes.size() && frames < cap;) {
        std::size_t n = 1;
        while (i + n < phonemes.size() && (static_cast<unsigned char>(phonemes[i + n]) & 0xC0) == 0x80) ++n;
        const std::string scalar = phonemes.substr(i, n);
        if (scalar == " " && i > 0) cut = i;
        if (vocab.map().count(scalar)) frames += durations[next++];
        i += n;
    }
    return cut;
}

}  // namespace

KokoroAneManager::KokoroAneManager(KokoroAneVariant variant, std::optional<std::string> defaultVoice,
                                   std::optional<std::filesystem::path> directory, KokoroAneComputeUnits computeUnits,
                                   std::shared_ptr<KokoroAneModelStore> modelStore, KokoroAneVersion version)
    : store_(modelStore ? std::move(modelStore)
                        : std::make_shared<KokoroAneModelStore>(std::move(directory), computeUnits, variant, version)),
      variant_(variant),
      defaultVoice_(defaultVoice ? *defaultVoice : std::string(variant.defaultVoice())),
      englishG2P_(G2PModel::shared(store_->directory())) {}

void KokoroAneManager::initialize(const std::optional<std::vector<std::string>>& preloadVoices,
                                  const CancellationToken& cancel) {
    const auto os = platform::coreml::operatingSystemVersion();
    if (os.majorVersion == 26 && (os.minorVersion == 4 || os.minorVersion == 5))
        logger_.warning(
            "This OS build has a known Apple BNNS bug that can intermittently crash Kokoro synthesis "
            "(EXC_BAD_ACCESS in libBNNS) regardless of compute-unit routing. macOS 26.6 fixes it; on iOS the 26.6 "
            "line still crashes. See the Kokoro BNNS crash entry in the package's issue tracker.");
    store_->loadIfNeeded(cancel);
    switch (variant_) {
        case KokoroAneVariant::english: prepareEnglishFrontend(cancel); break;
        case KokoroAneVariant::mandarin:
        case KokoroAneVariant::japanese: break;
        case KokoroAneVariant::spanish: (void)store_->spanishLexicon(cancel); break;
        case KokoroAneVariant::french:
            (void)store_->frenchG2PPipeline(cancel);
            KokoroAneResourceDownloader::ensureMultilingualG2PAssets(store_->directory(), {}, cancel);
            break;
    }
    if (preloadVoices)
        for (const auto& voice : *preloadVoices) (void)store_->voicePack(voice, cancel);
}

bool KokoroAneManager::isAvailable() const { return store_->isLoaded(); }

void KokoroAneManager::setDefaultVoice(std::string voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

void KokoroAneManager::setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon) {
    std::lock_guard lock(mutex_);
    englishCustomLexicon_ = std::move(lexicon);
    englishPhonemizer_.reset();
}

void KokoroAneManager::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    store_->setMandarinCustomLexicon(std::move(lexicon));
}

void KokoroAneManager::prepareEnglishFrontend(const CancellationToken& cancel) {
    {
        std::lock_guard lock(mutex_);
        if (englishFrontendReady_) return;
    }
    KokoroAneResourceDownloader::ensureG2PAssets(store_->directory(), {}, cancel);
    englishG2P_->ensureModelsAvailable();
    (void)KokoroAneResourceDownloader::ensureEnglishLexicon(store_->directory(), false, cancel);
    std::lock_guard lock(mutex_);
    englishFrontendReady_ = true;
}

KokoroAneEnglishPhonemizer KokoroAneManager::ensureEnglishPhonemizer(const CancellationToken& cancel) {
    std::unordered_map<std::string, std::string> custom;
    {
        std::lock_guard lock(mutex_);
        if (englishPhonemizer_) return *englishPhonemizer_;
        custom = englishCustomLexicon_;
    }
    KokoroAneEnglishPhonemizer uncached;
    uncached.customLexicon = custom;
    std::optional<KokoroAneVocab> vocab;
    try {
        store_->loadIfNeeded(cancel);
        vocab = store_->vocab();
        if (!vocab) throw KokoroAneError::modelNotLoaded("vocab.json");
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        logger_.warning(std::string("English lexicon unavailable (") + e.what() + "); using BART G2P only");
        return uncached;
    }
    std::set<std::string> tokens;
    for (const auto& [key, id] : vocab->map()) {
        tokens.insert(key);
        const std::u32string scalars = text::toUtf32(key);
        if (scalars.empty()) continue;
        const char32_t c = scalars[0];
        if (!text::isLetter(c) && !text::isNumber(c) && !text::isWhitespace(c)) uncached.allowedPunctuation.insert(key);
    }
    const auto folder = KokoroAneResourceDownloader::ensureEnglishLexicon(store_->directory(), false, cancel);
    if (!folder) return uncached;
    try {
        englishLexiconCache_.ensureLoaded(*folder, tokens, "us_lexicon_cache.json", {{"\u027E", "T"}});
    } catch (const std::exception& e) {
        logger_.warning(std::string("English lexicon unavailable (") + e.what() + "); using BART G2P only");
        return uncached;
    }
    auto lexicons = englishLexiconCache_.lexicons();
    KokoroAneEnglishPhonemizer built = uncached;
    built.wordToPhonemes = std::move(lexicons.word);
    built.caseSensitiveWordToPhonemes = std::move(lexicons.caseSensitive);
    std::lock_guard lock(mutex_);
    englishPhonemizer_ = built;
    return built;
}

std::string KokoroAneManager::phonemizeEnglish(const std::string& normalized, const CancellationToken& cancel) {
    const auto phonemizer = ensureEnglishPhonemizer(cancel);
    const auto g2p = englishG2P_;
    bool assetsChecked = false;
    {
        std::lock_guard lock(mutex_);
        assetsChecked = englishFrontendReady_;
    }
    const auto directory = store_->directory();
    auto fallback = [&](const std::string& word) -> std::optional<std::vector<std::string>> {
        // Without initialize() the G2P files may not be on disk yet.
        if (!assetsChecked) {
            KokoroAneResourceDownloader::ensureG2PAssets(directory, {}, cancel);
            assetsChecked = true;
        }
        return g2p->phonemize(word);
    };
    return fishhookToT(phonemizer.phonemize(normalized, fallback));
}

std::string KokoroAneManager::englishPhonemes(const std::string& text, const CancellationToken& cancel) {
    prepareEnglishFrontend(cancel);
    return phonemizeEnglish(EnglishTextNormalizer::normalizeForFrontend(text), cancel);
}

bool KokoroAneManager::looksLikePrecomputedJapaneseIPA(std::string_view text) {
    for (const char32_t c : text::toUtf32(text)) {
        const bool ok = (c >= 0x20 && c <= 0x2F) || (c >= 0x3A && c <= 0x7E) || c == 0xAB || c == 0xBB ||
                        (c >= 0xC0 && c <= 0x3FF) || (c >= 0x1D00 && c <= 0x1DBF) || (c >= 0x2010 && c <= 0x2027) ||
                        c == 0x2039 || c == 0x203A;
        if (!ok) return false;
    }
    return true;
}

std::string KokoroAneManager::nonEmpty(const std::string& phonemes, const std::string& text) {
    for (const char32_t c : text::toUtf32(phonemes))
        if (text::isLetter(c)) return phonemes;
    throw KokoroAneError::inputProcessingFailed("G2P produced no phonemes for '" + text + "'.");
}

KokoroAneManager::Frontend KokoroAneManager::resolveFrontend(const std::string& text, const CancellationToken& cancel) {
    switch (variant_) {
        case KokoroAneVariant::english: {
            const std::string normalized = EnglishTextNormalizer::normalizeForFrontend(text);
            return {normalized, phonemizeEnglish(normalized, cancel)};
        }
        case KokoroAneVariant::mandarin: {
            store_->loadIfNeeded(cancel);
            const std::string normalized = NemoTextNormalizer::normalize(text, Nemo::mandarin);
            if (!MandarinG2P::looksLikeHanzi(normalized)) return {std::nullopt, normalized};
            return {normalized, store_->mandarinG2PPipeline(cancel)->phonemize(normalized)};
        }
        case KokoroAneVariant::japanese: {
            if (!text.empty() && looksLikePrecomputedJapaneseIPA(text)) return {std::nullopt, text};
            const std::string normalized =
                NemoTextNormalizer::normalize(JapaneseCutlet::foldingHalfWidthForms(text), Nemo::japanese);
            return {normalized, store_->japaneseG2PPipeline(cancel)->phonemize(normalized)};
        }
        case KokoroAneVariant::spanish: {
            const std::string normalized = NemoTextNormalizer::normalize(text, Nemo::spanish);
            const auto lexicon = store_->spanishLexicon(cancel);
            return {normalized, nonEmpty(SpanishG2P::phonemize(normalized, lexicon), text)};
        }
        case KokoroAneVariant::french: {
            const std::string normalized = NemoTextNormalizer::normalize(text, Nemo::french);
            return {normalized, nonEmpty(store_->frenchG2PPipeline(cancel)->phonemize(normalized), text)};
        }
    }
    return {};
}

std::string KokoroAneManager::phonemes(const std::string& text, const CancellationToken& cancel) {
    return resolveFrontend(text, cancel).phonemes;
}

KokoroAneSynthesisResult KokoroAneManager::runChain(const std::string& phonemes,
                                                    const std::optional<std::string>& normalizedText,
                                                    const std::optional<std::string>& voice, float speed,
                                                    const CancellationToken& cancel) {
    store_->loadIfNeeded(cancel);
    const auto vocab = store_->vocab();
    if (!vocab) throw KokoroAneError::modelNotLoaded("vocab.json");
    std::string voiceName;
    {
        std::lock_guard lock(mutex_);
        voiceName = voice ? *voice : defaultVoice_;
    }
    const auto pack = store_->voicePack(voiceName, cancel);
    const auto ids = vocab->encode(phonemes);
    const auto style = pack.slice(static_cast<std::int64_t>(KokoroAneVocab::phonemeLength(phonemes)));
    const auto result = store_->version() == KokoroAneVersion::v3
                            ? store_->synthesizeV3(ids, style.styleS, style.styleTimbre, speed, cancel)
                            : KokoroAneSynthesizer::synthesize(ids, style.styleS, style.styleTimbre, speed, *store_,
                                                               cancel);
    return KokoroAneSynthesisResult(result.samples(), result.sampleRate(), result.encoderTokens(),
                                    result.acousticFrames(), result.timings(), result.inputIds(),
                                    result.predictedDurations(), normalizedText, phonemes, result.usedFastVocoder());
}

std::vector<KokoroAneSynthesisResult> KokoroAneManager::runChainWithinFrameCap(const std::string& phonemes,
                                                                               const std::optional<std::string>& voice,
                                                                               float speed,
                                                                               const CancellationToken& cancel) {
    std::optional<std::size_t> cut;
    try {
        return {runChain(phonemes, std::nullopt, voice, speed, cancel)};
    } catch (const KokoroAneError& e) {
        const auto vocab = store_->vocab();
        if (e.kind() != KokoroAneError::Kind::acousticFramesExceedCap || !vocab ||
            !(cut = lastWordBoundaryUnderCap(phonemes, e.predictedDurations(), *vocab)))
            throw;
    } catch (const KokoroAneV3Error& e) {
        const auto vocab = store_->vocab();
        if (!vocab || !(cut = lastWordBoundaryUnderCap(phonemes, e.predictedDurations(), *vocab))) throw;
    }
    // Both pieces are shorter than the chunk, so the cutting ends.
    auto parts = runChainWithinFrameCap(phonemes.substr(0, *cut), voice, speed, cancel);
    cancel.checkCancelled();
    auto rest = runChainWithinFrameCap(phonemes.substr(*cut + 1), voice, speed, cancel);
    parts.insert(parts.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return parts;
}

KokoroAneSynthesisResult KokoroAneManager::synthesizeDetailed(const std::string& text,
                                                              const std::optional<std::string>& voice, float speed,
                                                              const CancellationToken& cancel) {
    const auto frontend = resolveFrontend(text, cancel);
    auto chunks = PhonemeChunker::chunk(frontend.phonemes, KokoroAneConstants::maxPhonemeLength,
                                        PhonemeChunker::defaultBoundaryPunctuation(), true);
    const bool several = chunks.size() >= 2;
    if (!several) chunks = {frontend.phonemes};
    std::vector<KokoroAneSynthesisResult> parts;
    for (const auto& chunk : chunks) {
        if (several) cancel.checkCancelled();
        auto pieces = runChainWithinFrameCap(chunk, voice, speed, cancel);
        parts.insert(parts.end(), std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
    }
    const auto joined = parts.size() == 1 ? parts.front() : KokoroAneSynthesisResult::concatenating(parts);
    return KokoroAneSynthesisResult(joined.samples(), joined.sampleRate(), joined.encoderTokens(),
                                    joined.acousticFrames(), joined.timings(), joined.inputIds(),
                                    joined.predictedDurations(), frontend.normalizedText, frontend.phonemes,
                                    joined.usedFastVocoder());
}

KokoroAneSynthesisResult KokoroAneManager::synthesizeFromPhonemesDetailed(const std::string& phonemes,
                                                                          const std::optional<std::string>& voice,
                                                                          float speed, const CancellationToken& cancel) {
    return runChain(phonemes, std::nullopt, voice, speed, cancel);
}

std::vector<std::uint8_t> KokoroAneManager::wav(const KokoroAneSynthesisResult& result) {
    try {
        return AudioWAV::data(result.samples(), static_cast<double>(result.sampleRate()), false);
    } catch (const std::exception& e) {
        throw KokoroAneError::audioConversionFailed(e.what());
    }
}

std::vector<std::uint8_t> KokoroAneManager::synthesize(const std::string& text, const std::optional<std::string>& voice,
                                                       float speed, const CancellationToken& cancel) {
    return wav(synthesizeDetailed(text, voice, speed, cancel));
}

std::vector<std::uint8_t> KokoroAneManager::synthesizeFromPhonemes(const std::string& phonemes,
                                                                   const std::optional<std::string>& voice, float speed,
                                                                   const CancellationToken& cancel) {
    return wav(synthesizeFromPhonemesDetailed(phonemes, voice, speed, cancel));
}

void KokoroAneManager::cleanup() {
    store_->cleanup();
    std::lock_guard lock(mutex_);
    englishPhonemizer_.reset();
}

}  // namespace zov::speech
