#include "speech/tts/orvel/types.hpp"

namespace zov::speech {

const std::vector<OrvelVersion>& allOrvelVersions() {
    static const std::vector<OrvelVersion> all{OrvelVersion::v10, OrvelVersion::v12};
    return all;
}

const std::vector<OrvelVariant>& allOrvelVariants() {
    static const std::vector<OrvelVariant> all{OrvelVariant::int8, OrvelVariant::fp32};
    return all;
}

const std::vector<OrvelVoice>& allOrvelVoices() {
    static const std::vector<OrvelVoice> all{OrvelVoice::afHeart, OrvelVoice::bfIsabella, OrvelVoice::amPuck,
                                             OrvelVoice::bmFable};
    return all;
}

std::string rawValue(OrvelVersion version) { return version == OrvelVersion::v10 ? "1.0" : "1.2"; }

std::string rawValue(OrvelVariant variant) { return variant == OrvelVariant::int8 ? "int8" : "fp32"; }

std::string rawValue(OrvelVoice voice) {
    switch (voice) {
    case OrvelVoice::afHeart: return "af_heart";
    case OrvelVoice::bfIsabella: return "bf_isabella";
    case OrvelVoice::amPuck: return "am_puck";
    case OrvelVoice::bmFable: return "bm_fable";
    }
    return "";
}

namespace {

template <class E>
std::optional<E> orvelCaseOf(const std::vector<E>& all, std::string_view raw) {
    for (E e : all)
        if (rawValue(e) == raw) return e;
    return std::nullopt;
}

}  // namespace

std::optional<OrvelVersion> orvelVersionFromRaw(std::string_view raw) { return orvelCaseOf(allOrvelVersions(), raw); }
std::optional<OrvelVariant> orvelVariantFromRaw(std::string_view raw) { return orvelCaseOf(allOrvelVariants(), raw); }
std::optional<OrvelVoice> orvelVoiceFromRaw(std::string_view raw) { return orvelCaseOf(allOrvelVoices(), raw); }

const std::vector<OrvelVoice>& voices(OrvelVersion version) {
    static const std::vector<OrvelVoice> first{OrvelVoice::afHeart};
    return version == OrvelVersion::v10 ? first : allOrvelVoices();
}

std::string subdirectory(OrvelVariant variant) { return rawValue(variant); }

Repo repo(OrvelVariant variant) { return variant == OrvelVariant::int8 ? Repo::orvelInt8 : Repo::orvelFp32; }

Repo repoFor(OrvelVariant variant, OrvelVersion version) {
    if (version == OrvelVersion::v10) return repo(variant);
    return variant == OrvelVariant::int8 ? Repo::orvelV12Int8 : Repo::orvelV12Fp32;
}

bool isBritish(OrvelVoice voice) { return rawValue(voice).front() == 'b'; }

std::int32_t voiceIndex(OrvelVoice voice) { return static_cast<std::int32_t>(voice); }

OrvelError OrvelError::downloadFailed(const std::string& text) {
    return {Kind::downloadFailed, "Orvel model download failed: " + text};
}
OrvelError OrvelError::modelFileNotFound(const std::string& text) {
    return {Kind::modelFileNotFound, "Orvel model file not found: " + text};
}
OrvelError OrvelError::corruptedModel(const std::string& name, const std::string& underlying) {
    return {Kind::corruptedModel, "Orvel model " + name + " failed to load: " + underlying};
}
OrvelError OrvelError::unsupportedComputeUnits(const std::string& units) {
    return {Kind::unsupportedComputeUnits, "Orvel does not support compute units " + units +
                                               ": the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine."};
}
OrvelError OrvelError::inputProcessingFailed(const std::string& text) {
    return {Kind::inputProcessingFailed, "Orvel input processing failed: " + text};
}
OrvelError OrvelError::unsupportedVoice(const std::string& voice, const std::string& version) {
    return {Kind::unsupportedVoice, "Orvel " + version + " has no voice " + voice +
                                        "; v1.2 has af_heart, bf_isabella, am_puck and bm_fable."};
}
OrvelError OrvelError::durationOverflow(std::int64_t frames, std::int64_t maxFrames) {
    return {Kind::durationOverflow, "Predicted duration " + std::to_string(frames) +
                                        " frames exceeds the model limit (" + std::to_string(maxFrames) +
                                        "); shorten the input."};
}
OrvelError OrvelError::predictionFailed(const std::string& text) {
    return {Kind::predictionFailed, "Orvel CoreML prediction failed: " + text};
}
OrvelError OrvelError::notInitialized() {
    return {Kind::notInitialized, "Orvel backend is not initialized; call initialize() first."};
}

}  // namespace zov::speech
