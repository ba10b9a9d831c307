#pragma once
// Fixed geometry of the multilingual Chatterbox models, the recommended
// sampling settings, its languages, and the family's one error type.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace zov::speech {

namespace ChatterboxConstants {
inline constexpr int sampleRate = 24000;
inline constexpr int samplesPerMelFrame = 480;
inline constexpr int prefillLength = 256;
inline constexpr int maxContext = 1024;
inline constexpr int hiddenSize = 1024;
inline constexpr int layerCount = 30;
inline constexpr int kvHeads = 16;
inline constexpr int headDim = 64;
inline constexpr int condLength = 34;
inline constexpr int textVocabSize = 2454;
inline constexpr int startTextToken = 255;
inline constexpr int stopTextToken = 0;
inline constexpr int startSpeechToken = 6561;
inline constexpr int stopSpeechToken = 6562;
inline constexpr int speechVocabSize = 6561;
inline constexpr int outputVocabSize = 8194;
inline constexpr int flowTokenBucket = 500;
inline constexpr int melFrameBucket = 1000;
inline constexpr int hiftHarmonics = 9;
inline constexpr float cfgWeight = 0.5f;
inline constexpr float temperature = 0.8f;
inline constexpr float repetitionPenalty = 2.0f;
inline constexpr float minP = 0.05f;
inline constexpr float topP = 1.0f;
inline constexpr int maxNewTokens = 1000;
inline constexpr std::array<std::string_view, 18> supportedLanguages{
    "ar", "da", "de", "el", "en", "es", "fi", "fr", "hi", "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr"};
inline constexpr std::array<std::string_view, 5> unsupportedLanguages{"zh", "ja", "he", "ko", "ru"};
inline constexpr std::string_view defaultLanguage = "en";
inline constexpr std::string_view defaultVoice = "default";

bool isSupportedLanguage(std::string_view code);
}  // namespace ChatterboxConstants

class ChatterboxError : public zov::Error {
public:
    enum class Kind {
        downloadFailed,
        modelNotFound,
        malformedAsset,
        unsupportedLanguage,
        textTooLong,
        generationTooLong,
        processingFailed,
    };

    static ChatterboxError downloadFailed(std::string text) { return {Kind::downloadFailed, std::move(text), 0, 0}; }
    static ChatterboxError modelNotFound(std::string text) { return {Kind::modelNotFound, std::move(text), 0, 0}; }
    static ChatterboxError malformedAsset(std::string text) { return {Kind::malformedAsset, std::move(text), 0, 0}; }
    static ChatterboxError unsupportedLanguage(std::string code) {
        return {Kind::unsupportedLanguage, std::move(code), 0, 0};
    }
    static ChatterboxError textTooLong(std::int64_t tokens, std::int64_t max) {
        return {Kind::textTooLong, {}, tokens, max};
    }
    static ChatterboxError generationTooLong(std::int64_t tokens, std::int64_t max) {
        return {Kind::generationTooLong, {}, tokens, max};
    }
    static ChatterboxError processingFailed(std::string text) { return {Kind::processingFailed, std::move(text), 0, 0}; }

    Kind kind() const { return kind_; }
    // The carried text (message or language code); empty for the two counts.
    const std::string& text() const { return text_; }
    std::int64_t tokens() const { return tokens_; }
    std::int64_t max() const { return max_; }

private:
    ChatterboxError(Kind kind, std::string text, std::int64_t tokens, std::int64_t max);
    Kind kind_;
    std::string text_;
    std::int64_t tokens_;
    std::int64_t max_;
};

}  // namespace zov::speech
