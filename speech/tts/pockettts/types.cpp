#include "speech/tts/pockettts/types.hpp"

namespace zov::speech {

std::string rawValue(PocketTtsLanguage language) {
    switch (language) {
        case PocketTtsLanguage::english: return "english";
        case PocketTtsLanguage::english2026Apr: return "english_2026-04";
        case PocketTtsLanguage::french24L: return "french_24l";
        case PocketTtsLanguage::german: return "german";
        case PocketTtsLanguage::german24L: return "german_24l";
        case PocketTtsLanguage::italian: return "italian";
        case PocketTtsLanguage::italian24L: return "italian_24l";
        case PocketTtsLanguage::portuguese: return "portuguese";
        case PocketTtsLanguage::portuguese24L: return "portuguese_24l";
        case PocketTtsLanguage::spanish: return "spanish";
        case PocketTtsLanguage::spanish24L: return "spanish_24l";
    }
    return {};
}

template <>
const std::vector<PocketTtsLanguage>& allCases<PocketTtsLanguage>() {
    static const std::vector<PocketTtsLanguage> cases = {
        PocketTtsLanguage::english,      PocketTtsLanguage::english2026Apr, PocketTtsLanguage::french24L,
        PocketTtsLanguage::german,       PocketTtsLanguage::german24L,      PocketTtsLanguage::italian,
        PocketTtsLanguage::italian24L,   PocketTtsLanguage::portuguese,     PocketTtsLanguage::portuguese24L,
        PocketTtsLanguage::spanish,      PocketTtsLanguage::spanish24L,
    };
    return cases;
}

std::string repoSubdirectory(PocketTtsLanguage language) {
    // The two English packs sit in each other's obvious folder.
    switch (language) {
        case PocketTtsLanguage::english: return "v2.1/english_2026-10";
        case PocketTtsLanguage::english2026Apr: return "v2.1/english";
        default: return "v2.1/" + rawValue(language);
    }
}

int transformerLayers(PocketTtsLanguage language) {
    switch (language) {
        case PocketTtsLanguage::french24L:
        case PocketTtsLanguage::german24L:
        case PocketTtsLanguage::italian24L:
        case PocketTtsLanguage::portuguese24L:
        case PocketTtsLanguage::spanish24L: return 24;
        default: return 6;
    }
}

bool isEnglish(PocketTtsLanguage language) {
    return language == PocketTtsLanguage::english || language == PocketTtsLanguage::english2026Apr;
}

float defaultTemperature(PocketTtsLanguage language) {
    return language == PocketTtsLanguage::english ? 0.3f : 0.7f;
}

std::string caseName(PocketTtsPrecision precision) {
    return precision == PocketTtsPrecision::fp16 ? "fp16" : "int8";
}

std::string pocketTtsLabel(MLComputeUnits units) {
    const auto raw = static_cast<std::int32_t>(units);
    switch (raw) {
        case 0: return "cpuOnly";
        case 1: return "cpuAndGPU";
        case 2: return "all";
        case 3: return "cpuAndNeuralEngine";
        default: return "unknown(" + std::to_string(raw) + ")";
    }
}

PocketTtsComputeUnits PocketTtsComputeUnits::avoidNeuralEngine() {
    return {MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuOnly,
            MLComputeUnits::cpuAndGPU};
}

PocketTtsComputeUnits PocketTtsComputeUnits::uniform(MLComputeUnits units) {
    return {units, units, units, units, units};
}

PocketTtsComputeUnits::Resolved PocketTtsComputeUnits::resolved(PocketTtsModelPlacement placement) const {
    // Only the ane placement defaults to the neural engine here; the store picks the
    // state model's units itself.
    const MLComputeUnits flowDefault =
        placement == PocketTtsModelPlacement::ane ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
    return {conditioner.value_or(MLComputeUnits::all), flowLM.value_or(flowDefault),
            flowDecoder.value_or(MLComputeUnits::all), mimiDecoder.value_or(MLComputeUnits::cpuOnly)};
}

MLComputeUnits PocketTtsComputeUnits::resolvedMimiEncoder() const {
    return mimiEncoder.value_or(MLComputeUnits::cpuAndGPU);
}

PocketTTSError PocketTTSError::downloadFailed(const std::string& text) {
    return {Case::downloadFailed, text, "Download failed: " + text};
}
PocketTTSError PocketTTSError::corruptedModel(const std::string& text) {
    return {Case::corruptedModel, text, "Model " + text + " is corrupted"};
}
PocketTTSError PocketTTSError::modelNotFound(const std::string& text) {
    return {Case::modelNotFound, text, "Model " + text + " not found"};
}
PocketTTSError PocketTTSError::processingFailed(const std::string& text) {
    return {Case::processingFailed, text, "Processing failed: " + text};
}

}  // namespace zov::speech
