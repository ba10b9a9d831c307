#pragma once
// Stateless text and tensor helpers of PocketTTS synthesis: cleaning and
// chunking text to fit the 512-position cache, budgets, and the small input
// tensors of the flow model.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/coreml/multi_array.hpp"
#include "speech/tts/pockettts/types.hpp"
#include "speech/tts/pockettts/voice_data.hpp"

namespace zov::speech::PocketTtsSynthesizer {

struct TextChunk {
    std::string text;
    bool isMidSentence = false;
    bool operator==(const TextChunk&) const = default;
};

struct NormalizedText {
    std::string text;
    int framesAfterEos = 0;
    bool operator==(const NormalizedText&) const = default;
};

struct ClausePart {
    std::string text;
    bool spaced = false;
    bool operator==(const ClausePart&) const = default;
};

// Lower-case abbreviations without their dot.
bool isAbbreviation(std::string_view lowerWord, PocketTtsLanguage language);

// Trim, typographic quotes made plain, whitespace runs collapsed to one space.
std::string cleanText(std::string_view text, PocketTtsLanguage language);
NormalizedText normalizeText(std::string_view text, bool isMidSentence, PocketTtsLanguage language);
std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language);
std::vector<ClausePart> clauseParts(std::string_view sentence);

std::vector<std::string> splitOversizedSentence(std::string_view sentence, const SentencePieceTokenizer& tokenizer,
                                                std::int64_t maxTokens, std::optional<std::int64_t> voiceCachePosition,
                                                PocketTtsLanguage language, std::int64_t cacheLen);
std::vector<std::string> splitAtWordBoundaries(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                               std::int64_t maxTokens, std::optional<std::int64_t> voiceCachePosition,
                                               PocketTtsLanguage language, std::int64_t cacheLen);
std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                             std::int64_t maxTokens, std::optional<std::int64_t> preferredMaxTokens,
                                             std::optional<std::int64_t> voiceCachePosition,
                                             PocketTtsLanguage language, std::int64_t cacheLen);

// Largest chunk that leaves room for generation; throws PocketTTSError.
std::int64_t effectiveMaxTokensPerChunk(std::int64_t requested, std::int64_t voiceCachePosition,
                                        std::int64_t cacheLen);
std::int64_t voiceCachePosition(const PocketTtsVoiceData& voice);
std::int64_t estimateRequiredCacheFrames(std::string_view text);

// Rows of the text embedding table; out-of-range ids are clamped with a warning.
std::vector<std::vector<float>> embedTokens(const std::vector<std::int64_t>& ids,
                                            const PocketTtsConstantsBundle& constants);
platform::coreml::MLMultiArray createSequenceFromLatent(const std::vector<float>& latent);
platform::coreml::MLMultiArray createNaNSequence();
platform::coreml::MLMultiArray createBosEmbedding(const std::vector<float>& bos);
std::int64_t estimateMaxFrames(std::string_view text);

}  // namespace zov::speech::PocketTtsSynthesizer
