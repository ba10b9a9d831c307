#include "speech/tts/supertonic3/constants.hpp"

namespace zov::speech {

namespace Supertonic3Constants {
const std::vector<std::string>& availableLanguages() {
    static const std::vector<std::string> codes = {"en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et",
                                                   "fi", "fr", "hi", "hr", "hu", "id", "it", "lt", "lv", "nl", "pl",
                                                   "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};
    return codes;
}
const std::set<std::string>& cjkLanguages() {
    static const std::set<std::string> codes = {"ko", "ja"};
    return codes;
}
}  // namespace Supertonic3Constants

std::string supertonic3ListText(const std::vector<std::int64_t>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
    return out + "]";
}

Supertonic3Error Supertonic3Error::modelFileNotFound(const std::string& fileName) {
    return {Kind::modelFileNotFound, "Supertonic3 model file not found: " + fileName};
}
Supertonic3Error Supertonic3Error::corruptedModel(const std::string& fileName, const std::string& underlying) {
    return {Kind::corruptedModel, "Supertonic3 model appears corrupted: " + fileName + " (" + underlying + ")"};
}
Supertonic3Error Supertonic3Error::downloadFailed(const std::string& message) {
    return {Kind::downloadFailed, "Supertonic3 download failed: " + message};
}
Supertonic3Error Supertonic3Error::unsupportedLanguage(const std::string& code) {
    std::string list;
    for (const auto& c : Supertonic3Constants::availableLanguages()) list += (list.empty() ? "" : ", ") + c;
    return {Kind::unsupportedLanguage, "Supertonic3 unsupported language '" + code + "'. Available: " + list};
}
Supertonic3Error Supertonic3Error::voiceStyleLoadFailed(const std::string& path, const std::string& underlying) {
    return {Kind::voiceStyleLoadFailed, "Supertonic3 voice style load failed at " + path + ": " + underlying};
}
Supertonic3Error Supertonic3Error::voiceStyleShapeMismatch(const std::string& component,
                                                           const std::vector<std::int64_t>& expected,
                                                           const std::vector<std::int64_t>& got) {
    return {Kind::voiceStyleShapeMismatch, "Supertonic3 voice style " + component + " shape mismatch: expected " +
                                               supertonic3ListText(expected) + ", got " + supertonic3ListText(got)};
}
Supertonic3Error Supertonic3Error::unicodeIndexerLoadFailed(const std::string& message) {
    return {Kind::unicodeIndexerLoadFailed, "Supertonic3 unicode_indexer.json load failed: " + message};
}
Supertonic3Error Supertonic3Error::configLoadFailed(const std::string& message) {
    return {Kind::configLoadFailed, "Supertonic3 tts.json load failed: " + message};
}
Supertonic3Error Supertonic3Error::textTooLong(std::int64_t charCount, std::int64_t maxLength) {
    return {Kind::textTooLong, "Supertonic3 input chunk has " + std::to_string(charCount) +
                                   " chars; max chunk length is " + std::to_string(maxLength) + "."};
}
Supertonic3Error Supertonic3Error::inferenceFailed(const std::string& stage, const std::string& underlying) {
    return {Kind::inferenceFailed, "Supertonic3 " + stage + " inference failed: " + underlying};
}
Supertonic3Error Supertonic3Error::invalidTensorShape(const std::string& stage, const std::string& expected,
                                                      const std::string& got) {
    return {Kind::invalidTensorShape,
            "Supertonic3 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got};
}
Supertonic3Error Supertonic3Error::notInitialized() {
    return {Kind::notInitialized, "Supertonic3 manager has not been initialized. Call initialize() first."};
}
Supertonic3Error Supertonic3Error::emptyText() {
    return {Kind::emptyText, "Supertonic3 received empty text after normalization."};
}

}  // namespace zov::speech
