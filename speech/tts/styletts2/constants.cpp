#include "speech/tts/styletts2/constants.hpp"

#include <algorithm>

namespace zov::speech {

namespace StyleTTS2Constants {
const std::vector<int>& bucketTokenSizes() {
    static const std::vector<int> sizes{64, 128, 256};
    return sizes;
}
int maxPhonemeChunkChars() {
    static const int value = [] {
        const auto& b = bucketTokenSizes();
        const int largest = b.empty() ? 0 : *std::max_element(b.begin(), b.end());
        return std::max(largest, 64) - 1;
    }();
    return value;
}
}  // namespace StyleTTS2Constants

StyleTTS2Error StyleTTS2Error::modelFileNotFound(const std::string& name) {
    return {Kind::modelFileNotFound, "StyleTTS2 model file not found: " + name};
}
StyleTTS2Error StyleTTS2Error::corruptedModel(const std::string& name, const std::string& underlying) {
    return {Kind::corruptedModel, "StyleTTS2 model appears corrupted: " + name + " (" + underlying + ")"};
}
StyleTTS2Error StyleTTS2Error::downloadFailed(const std::string& text) {
    return {Kind::downloadFailed, "StyleTTS2 download failed: " + text};
}
StyleTTS2Error StyleTTS2Error::unsupportedReferenceAudio(const std::string& text) {
    return {Kind::unsupportedReferenceAudio, "StyleTTS2 reference audio could not be loaded: " + text};
}
StyleTTS2Error StyleTTS2Error::textTooLong(std::int64_t tokenCount, std::int64_t maxLength) {
    return {Kind::textTooLong, "Text produced " + std::to_string(tokenCount) + " tokens; StyleTTS2 max bucket holds " +
                                   std::to_string(maxLength) + "."};
}
StyleTTS2Error StyleTTS2Error::noBucketAvailable(std::int64_t tokenCount) {
    const auto& b = StyleTTS2Constants::bucketTokenSizes();
    const int largest = b.empty() ? 0 : *std::max_element(b.begin(), b.end());
    return {Kind::noBucketAvailable, "No StyleTTS2 token-axis bucket fits " + std::to_string(tokenCount) +
                                         " tokens (max bucket = " + std::to_string(largest) + ")."};
}
StyleTTS2Error StyleTTS2Error::phonemizationFailed(const std::string& text) {
    return {Kind::phonemizationFailed, "StyleTTS2 phonemization failed: " + text};
}
StyleTTS2Error StyleTTS2Error::inferenceFailed(const std::string& stage, const std::string& underlying) {
    return {Kind::inferenceFailed, "StyleTTS2 " + stage + " inference failed: " + underlying};
}
StyleTTS2Error StyleTTS2Error::invalidTensorShape(const std::string& stage, const std::string& expected,
                                                  const std::string& got) {
    return {Kind::invalidTensorShape,
            "StyleTTS2 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got};
}
StyleTTS2Error StyleTTS2Error::notInitialized() {
    return {Kind::notInitialized, "StyleTTS2 manager has not been initialized. Call initialize() first."};
}

std::string styleTTS2ShapeText(const std::vector<std::int64_t>& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
    return out + "]";
}

}  // namespace zov::speech
