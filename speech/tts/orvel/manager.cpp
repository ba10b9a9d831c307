#include "speech/tts/orvel/manager.hpp"

#include <algorithm>
#include <set>

#include "platform/text/text.hpp"
#include "speech/tts/frontend/english_text_normalizer.hpp"
#include "speech/tts/frontend/phoneme_chunker.hpp"
#include "speech/tts/kokoro/frontends/english/british_fallback.hpp"
#include "speech/tts/kokoro/resource_downloader.hpp"
#include "speech/tts/orvel/synthesizer.hpp"

namespace zov::speech {

namespace {

bool orvelIsLineBreak(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool orvelIsWhitespace(const std::string& character) {
    const auto c = text::firstCodePoint(character);
    return c && text::isWhitespace(*c);
}

// Spaces and tabs (white space that is no line break) off both ends.
std::string orvelTrimmed(const std::vector<std::string>& characters) {
    auto blank = [](const std::string& ch) {
        const auto c = text::firstCodePoint(ch);
        return c && text::isWhitespace(*c) && !text::isNewline(*c);
    };
    std::size_t begin = 0, end = characters.size();
    while (begin < end && blank(characters[begin])) ++begin;
    while (end > begin && blank(characters[end - 1])) --end;
    std::string out;
    for (std::size_t i = begin; i < end; ++i) out += characters[i];
    return out;
}

std::string orvelReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t begin = 0;
    for (std::size_t at; (at = s.find(from, begin)) != std::string_view::npos; begin = at + from.size()) {
        out.append(s.substr(begin, at - begin));
        out.append(to);
    }
    out.append(s.substr(begin));
    return out;
}

std::vector<std::string> orvelChunks(std::string_view phonemes) {
    return PhonemeChunker::chunk(phonemes, OrvelConstants::maxPhonemeLength,
                                 PhonemeChunker::defaultBoundaryPunctuation(), true);
}

}  // namespace

OrvelManager::OrvelManager(OrvelVersion version, OrvelVariant variant, std::optional<std::filesystem::path> directory,
                           MLComputeUnits computeUnits)
    : store_(std::make_shared<OrvelModelStore>(version, variant, directory, computeUnits)),
      englishG2P_(G2PModel::shared(directory)), version_(version) {}

void OrvelManager::initialize(const CancellationToken& cancel) {
    store_->loadIfNeeded(cancel);
    {
        std::lock_guard lock(mutex_);
        if (englishFrontendReady_) return;
    }
    KokoroAneResourceDownloader::ensureG2PAssets(store_->directory(), {}, cancel);
    englishG2P_->ensureModelsAvailable();
    // Fetched ahead of use; a failure is logged there and retried on first use.
    KokoroAneResourceDownloader::ensureEnglishLexicon(store_->directory(), false, cancel);
    std::lock_guard lock(mutex_);
    englishFrontendReady_ = true;
}

bool OrvelManager::isAvailable() const { return store_->modelsLoaded(); }

void OrvelManager::checkVoice(OrvelVoice voice) const {
    const auto& offered = speech::voices(version_);
    if (std::find(offered.begin(), offered.end(), voice) == offered.end())
        throw OrvelError::unsupportedVoice(rawValue(voice), rawValue(version_));
}

std::vector<std::string> OrvelManager::sentences(std::string_view text) {
    std::vector<std::string> out;
    std::vector<std::string> current;
    auto close = [&] {
        if (auto s = orvelTrimmed(current); !s.empty()) out.push_back(std::move(s));
        current.clear();
    };
    const auto characters = text::graphemes(text);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto& ch = characters[i];
        const auto first = text::firstCodePoint(ch);
        bool boundary = first && orvelIsLineBreak(*first);
        if (!boundary && orvelIsWhitespace(ch) && !current.empty()) {
            const auto& last = current.back();
            boundary = last == "." || last == "!" || last == "?" || last == "\u2026";
        }
        if (!boundary) {
            current.push_back(ch);
            continue;
        }
        close();
        while (i + 1 < characters.size() && orvelIsWhitespace(characters[i + 1])) ++i;
    }
    close();
    return out;
}

std::vector<float> OrvelManager::synthesize(std::string_view text, OrvelVoice voice, float speed,
                                            std::uint64_t noiseSeed, const CancellationToken& cancel) {
    checkVoice(voice);
    std::vector<std::string> chunks;
    for (const auto& sentence : sentences(text))
        for (auto& piece : orvelChunks(phonemes(sentence, voice, cancel))) chunks.push_back(std::move(piece));
    return synthesizeChunks(chunks, voice, speed, noiseSeed, cancel);
}

std::vector<float> OrvelManager::synthesizePhonemes(std::string_view phonemes, OrvelVoice voice, float speed,
                                                    std::uint64_t noiseSeed, const CancellationToken& cancel) {
    checkVoice(voice);
    return synthesizeChunks(orvelChunks(phonemes), voice, speed, noiseSeed, cancel);
}

std::string OrvelManager::phonemes(std::string_view text, OrvelVoice voice, const CancellationToken& cancel) {
    {
        std::lock_guard lock(mutex_);
        if (!englishFrontendReady_) throw OrvelError::notInitialized();
    }
    const bool british = isBritish(voice);
    const auto phonemizer = ensurePhonemizer(british, cancel);
    const std::string normalized = EnglishTextNormalizer::normalizeForFrontend(text);
    const auto g2p = englishG2P_;
    auto fallback = [&](const std::string& word) -> std::optional<std::vector<std::string>> {
        cancel.checkCancelled();
        auto tokens = g2p->phonemize(word);
        if (!british || !tokens) return tokens;
        std::string joined;
        for (const auto& t : *tokens) joined += t;
        return std::vector<std::string>{MisakiBritishFallback::fromAmerican(joined)};
    };
    return orvelReplaceAll(orvelReplaceAll(phonemizer.phonemize(normalized, fallback), "\u027E", "T"), "\u0294", "t");
}

KokoroAneEnglishPhonemizer OrvelManager::ensurePhonemizer(bool british, const CancellationToken& cancel) {
    {
        std::lock_guard lock(mutex_);
        auto& cached = british ? britishPhonemizer_ : americanPhonemizer_;
        if (cached) return *cached;
    }
    const std::string accent = british ? "British" : "American";
    KokoroAneEnglishPhonemizer uncached;
    uncached.british = british;
    auto unavailable = [&](const std::exception& e) {
        logger_.warning(accent + " English lexicon unavailable (" + e.what() + "); using BART G2P only");
        return uncached;
    };
    std::optional<KokoroAneVocab> vocab;
    try {
        vocab = store_->vocabulary();
    } catch (const OrvelError& e) {
        return unavailable(e);
    }
    std::set<std::string> tokens;
    for (const auto& [key, id] : vocab->map()) {
        tokens.insert(key);
        const auto c = text::firstCodePoint(key);
        if (c && !text::isLetter(*c) && !text::isNumber(*c) && !text::isWhitespace(*c))
            uncached.allowedPunctuation.insert(key);
    }
    const auto folder = KokoroAneResourceDownloader::ensureEnglishLexicon(store_->directory(), british, cancel);
    if (!folder) return uncached;
    auto& cache = british ? britishLexiconCache_ : americanLexiconCache_;
    try {
        // The replacements of the phonemes' post-processing above.
        cache.ensureLoaded(*folder, tokens, LexiconAssetCache::englishFileName(british),
                           {{"\u027E", "T"}, {"\u0294", "t"}});
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        return unavailable(e);
    }
    auto lexicons = cache.lexicons();
    KokoroAneEnglishPhonemizer built = uncached;
    built.wordToPhonemes = std::move(lexicons.word);
    built.caseSensitiveWordToPhonemes = std::move(lexicons.caseSensitive);
    std::lock_guard lock(mutex_);
    (british ? britishPhonemizer_ : americanPhonemizer_) = built;
    return built;
}

std::vector<float> OrvelManager::synthesizeChunks(const std::vector<std::string>& chunks, OrvelVoice voice,
                                                  float speed, std::uint64_t noiseSeed,
                                                  const CancellationToken& cancel) {
    std::lock_guard calls(synthesisMutex_);
    const auto [text, acoustic] = store_->models();
    const KokoroAneVocab vocab = store_->vocabulary();
    std::optional<std::int32_t> voiceInput;
    if (version_ == OrvelVersion::v12) voiceInput = voiceIndex(voice);
    std::vector<float> out;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        cancel.checkCancelled();
        const auto ids = vocab.encode(chunks[i]);
        if (ids.size() < 3) continue;
        const auto audio = OrvelSynthesizer::synthesize(ids, voiceInput, speed, noiseSeed + std::uint64_t(i), text,
                                                        acoustic);
        out.insert(out.end(), audio.begin(), audio.end());
    }
    if (out.empty()) throw OrvelError::inputProcessingFailed("no speakable phonemes in input");
    return out;
}

void OrvelManager::cleanup() {
    std::lock_guard calls(synthesisMutex_);
    store_->unload();
    std::lock_guard lock(mutex_);
    americanPhonemizer_.reset();
    britishPhonemizer_.reset();
}

}  // namespace zov::speech
