#include "speech/tts/luxtts/errors.hpp"

namespace zov::speech {

LuxTtsError::LuxTtsError(Kind kind, std::string description)
    : zov::Error(description), kind_(kind), description_(std::move(description)) {}

LuxTtsError LuxTtsError::downloadFailed(const std::string& text) {
    return {Kind::downloadFailed, "LuxTTS model download failed: " + text};
}
LuxTtsError LuxTtsError::modelFileNotFound(const std::string& text) {
    return {Kind::modelFileNotFound, "LuxTTS model file not found: " + text};
}
LuxTtsError LuxTtsError::corruptedModel(const std::string& name, const std::string& underlying) {
    return {Kind::corruptedModel, "LuxTTS model " + name + " failed to load: " + underlying};
}
LuxTtsError LuxTtsError::tokenizerFailed(const std::string& text) {
    return {Kind::tokenizerFailed, "LuxTTS tokenizer failure: " + text};
}
LuxTtsError LuxTtsError::invalidPromptAudio(const std::string& text) {
    return {Kind::invalidPromptAudio, "LuxTTS prompt audio invalid: " + text};
}
LuxTtsError LuxTtsError::inputTooLong(const std::string& text) {
    return {Kind::inputTooLong, "LuxTTS input exceeds the fixed CoreML shape bucket: " + text};
}
LuxTtsError LuxTtsError::degenerateDuration(std::int64_t featuresLength, std::int64_t tokensCount) {
    return {Kind::degenerateDuration,
            "LuxTTS duration estimate is degenerate: features length " + std::to_string(featuresLength) + " < " +
                "token count " + std::to_string(tokensCount) + " yields < 1 frame per token, which would collapse " +
                "every frame onto the pad slot (prompt too short or too many tokens)"};
}
LuxTtsError LuxTtsError::inferenceFailed(const std::string& stage, const std::string& underlying) {
    return {Kind::inferenceFailed, "LuxTTS inference failed at " + stage + ": " + underlying};
}
LuxTtsError LuxTtsError::notInitialized() {
    return {Kind::notInitialized, "LuxTTS is not initialized. Call initialize() first."};
}

}  // namespace zov::speech
