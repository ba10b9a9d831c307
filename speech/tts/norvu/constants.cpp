#include "speech/tts/norvu/constants.hpp"

#include "platform/text/text.hpp"

namespace zov::speech {

const std::vector<NorvuVariant>& allNorvuVariants() {
    static const std::vector<NorvuVariant> all{NorvuVariant::micro, NorvuVariant::nano};
    return all;
}

std::string rawValue(NorvuVariant variant) { return variant == NorvuVariant::micro ? "micro" : "nano"; }

std::optional<NorvuVariant> norvuVariantFromRaw(std::string_view raw) {
    if (raw == "micro") return NorvuVariant::micro;
    if (raw == "nano") return NorvuVariant::nano;
    return std::nullopt;
}

namespace NorvuConstants {
const std::vector<int>& frameBuckets() {
    static const std::vector<int> buckets{256, 384, 512, 640, 768, 896, 1024, 2048};
    return buckets;
}
int interChannels(NorvuVariant variant) { return variant == NorvuVariant::micro ? 192 : 128; }
}  // namespace NorvuConstants

NorvuError NorvuError::downloadFailed(const std::string& text) {
    return {Kind::downloadFailed, "Norvu model download failed: " + text};
}
NorvuError NorvuError::modelFileNotFound(const std::string& name) {
    return {Kind::modelFileNotFound, "Norvu model file not found: " + name};
}
NorvuError NorvuError::corruptedModel(const std::string& name, const std::string& underlying) {
    return {Kind::corruptedModel, "Norvu model " + name + " failed to load: " + underlying};
}
NorvuError NorvuError::phonemizationFailed(const std::string& text) {
    return {Kind::phonemizationFailed, "Norvu phonemization failed: " + text};
}
NorvuError NorvuError::inputProcessingFailed(const std::string& text) {
    return {Kind::inputProcessingFailed, "Norvu input processing failed: " + text};
}
NorvuError NorvuError::durationOverflow(std::int64_t frames, std::int64_t maxFrames) {
    return {Kind::durationOverflow, "Predicted duration " + std::to_string(frames) +
                                        " frames exceeds the largest bucket (" + std::to_string(maxFrames) +
                                        "); shorten the input chunk."};
}
NorvuError NorvuError::predictionFailed(const std::string& text) {
    return {Kind::predictionFailed, "Norvu CoreML prediction failed: " + text};
}
NorvuError NorvuError::notInitialized() {
    return {Kind::notInitialized, "Norvu backend is not initialized; call initialize() first."};
}

namespace NorvuSymbols {

const std::u32string& symbols() {
    static const std::u32string table = std::u32string(U"_") +
        U";:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D " + U"ABCDEFGHIJKLMNOPQRSTUVWXYZ" +
        U"abcdefghijklmnopqrstuvwxyz" +
        U"\u0251\u0250\u0252\u00E6\u0253\u0299\u03B2\u0254\u0255\u00E7\u0257\u0256\u00F0\u02A4\u0259\u0258\u025A"
        U"\u025B\u025C\u025D\u025E\u025F\u0284\u0261\u0260\u0262\u029B\u0266\u0267\u0127\u0265\u029C\u0268\u026A"
        U"\u029D\u026D\u026C\u026B\u026E\u029F\u0271\u026F\u0270\u014B\u0273\u0272\u0274\u00F8\u0275\u0278\u03B8"
        U"\u0153\u0276\u0298\u0279\u027A\u027E\u027B\u0280\u0281\u027D\u0282\u0283\u0288\u02A7\u0289\u028A\u028B"
        U"\u2C71\u028C\u0263\u0264\u028D\u03C7\u028E\u028F\u0291\u0290\u0292\u0294\u02A1\u0295\u02A2\u01C0\u01C1"
        U"\u01C2\u01C3\u02C8\u02CC\u02D0\u02D1\u02BC\u02B4\u02B0\u02B1\u02B2\u02B7\u02E0\u02E4\u02DE\u2193\u2191"
        U"\u2192\u2197\u2198'\u0329'\u1D7B";
    return table;
}

const std::unordered_map<char32_t, std::int32_t>& scalarToID() {
    static const auto map = [] {
        std::unordered_map<char32_t, std::int32_t> m;
        const auto& s = symbols();
        for (std::size_t i = 0; i < s.size(); ++i) m[s[i]] = std::int32_t(i);
        return m;
    }();
    return map;
}

std::vector<std::int32_t> sequence(std::string_view text) {
    const auto& map = scalarToID();
    std::vector<std::int32_t> ids;
    for (char32_t c : text::toUtf32(text))
        if (auto it = map.find(c); it != map.end()) ids.push_back(it->second);
    return ids;
}

std::vector<std::int32_t> intersperse(const std::vector<std::int32_t>& ids) {
    std::vector<std::int32_t> out(ids.size() * 2 + 1, 0);
    for (std::size_t i = 0; i < ids.size(); ++i) out[2 * i + 1] = ids[i];
    return out;
}

}  // namespace NorvuSymbols

}  // namespace zov::speech
