#pragma once
// The Cohere transcribe recogniser's constants, special tokens, languages
// with their ten-token prompt, and its error type.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"

namespace zov::speech {

namespace CohereAsrConfig {
inline constexpr std::int64_t sampleRate = 16000;
inline constexpr float maxAudioSeconds = 35.0f;
inline constexpr std::int64_t maxSamples = 560000;
inline constexpr float chunkOverlapSeconds = 5.0f;
inline constexpr float chunkHopSeconds = maxAudioSeconds - chunkOverlapSeconds;
inline constexpr std::int64_t vocabSize = 16384;
inline constexpr std::int64_t encoderHiddenSize = 1280;
inline constexpr std::int64_t decoderHiddenSize = 1024;
inline constexpr std::int64_t numEncoderLayers = 48;
inline constexpr std::int64_t numDecoderLayers = 8;
inline constexpr std::int64_t numDecoderHeads = 8;
inline constexpr std::int64_t headDim = 128;
inline constexpr std::int64_t maxSeqLen = 108;
inline constexpr std::int64_t numMelBins = 128;

namespace MelSpec {
inline constexpr std::int64_t nFFT = 512;
inline constexpr std::int64_t hopLength = 160;
inline constexpr std::int64_t nMels = 128;
inline constexpr float fMin = 0.0f;
inline constexpr float fMax = 8000.0f;
inline constexpr float preemphasis = 0.97f;
}  // namespace MelSpec

namespace SpecialTokens {
inline constexpr std::int64_t unkToken = 0;
inline constexpr std::int64_t noSpeechToken = 1;
inline constexpr std::int64_t padToken = 2;
inline constexpr std::int64_t eosToken = 3;
inline constexpr std::int64_t startToken = 4;
inline constexpr std::int64_t startOfContext = 7;
inline constexpr std::int64_t emoUndefined = 16;
inline constexpr std::int64_t pnc = 5;
inline constexpr std::int64_t noitn = 9;
inline constexpr std::int64_t notimestamp = 11;
inline constexpr std::int64_t nodiarize = 13;
inline constexpr std::int64_t wordBoundary = 13764;
}  // namespace SpecialTokens

class Language {
public:
    enum Case : int { english, french, german, spanish, italian, portuguese, dutch, polish, greek, arabic, japanese,
                      chinese, vietnamese, korean };
    constexpr Language(Case c) : case_(c) {}
    constexpr operator Case() const { return case_; }
    // Exact (case-sensitive) two-letter code; none outside the table.
    static std::optional<Language> fromRawValue(std::string_view code);
    static const std::vector<Language>& allCases();
    std::string rawValue() const;
    std::string englishName() const;
    std::int64_t tokenId() const;
    // Word boundary, context start, start, emotion, language twice, and the four flags.
    std::vector<std::int64_t> promptSequence() const;

private:
    Case case_;
};
}  // namespace CohereAsrConfig

class CohereAsrError : public zov::Error {
public:
    enum class Case { modelNotFound, encodingFailed, decodingFailed, invalidInput, generationFailed };
    static CohereAsrError modelNotFound(const std::string& detail) { return {Case::modelNotFound, "Model not found: ", detail}; }
    static CohereAsrError encodingFailed(const std::string& detail) { return {Case::encodingFailed, "Encoding failed: ", detail}; }
    static CohereAsrError decodingFailed(const std::string& detail) { return {Case::decodingFailed, "Decoding failed: ", detail}; }
    static CohereAsrError invalidInput(const std::string& detail) { return {Case::invalidInput, "Invalid input: ", detail}; }
    static CohereAsrError generationFailed(const std::string& detail) {
        return {Case::generationFailed, "Generation failed: ", detail};
    }
    Case kind() const { return kind_; }
    const std::string& detail() const { return detail_; }

private:
    CohereAsrError(Case kind, const std::string& prefix, const std::string& detail)
        : zov::Error(prefix + detail), kind_(kind), detail_(detail) {}
    Case kind_;
    std::string detail_;
};

}  // namespace zov::speech
