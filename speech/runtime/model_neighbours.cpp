#include "speech/runtime/model_neighbours.hpp"

#include <algorithm>
#include <cmath>

namespace zov::speech {

using ModelNames::Sortformer::ModelPrecision;
using ModelNames::Sortformer::Variant;

std::string rawValue(LocalVqeVariant v) { return v == LocalVqeVariant::v13 ? "v1.3" : "v1.2"; }
std::string rawValue(LocalVqeChunk c) { return c == LocalVqeChunk::realtime16ms ? "16ms" : "256ms"; }
int samplesPerCall(LocalVqeChunk c) { return c == LocalVqeChunk::realtime16ms ? 256 : 4096; }
int framesPerCall(LocalVqeChunk c) { return c == LocalVqeChunk::realtime16ms ? 1 : 16; }

template <>
const std::vector<LocalVqeVariant>& allCases<LocalVqeVariant>() {
    static const std::vector<LocalVqeVariant> all{LocalVqeVariant::v13, LocalVqeVariant::v12};
    return all;
}
template <>
const std::vector<LocalVqeChunk>& allCases<LocalVqeChunk>() {
    static const std::vector<LocalVqeChunk> all{LocalVqeChunk::realtime16ms, LocalVqeChunk::batch256ms};
    return all;
}

std::string rawValue(ModelPrecision p) { return p == ModelPrecision::fp16 ? "fp16" : "palettized"; }
template <>
const std::vector<ModelPrecision>& allCases<ModelPrecision>() {
    static const std::vector<ModelPrecision> all{ModelPrecision::fp16, ModelPrecision::palettized};
    return all;
}
template <>
const std::vector<Variant>& allCases<Variant>() {
    static const std::vector<Variant> all{Variant::fastV2,        Variant::fastV2_1,        Variant::balancedV2,
                                          Variant::balancedV2_1,  Variant::highContextV2,   Variant::highContextV2_1,
                                          Variant::efficientV2_1};
    return all;
}

namespace {
constexpr int kMaxFrames = 1 << 20;
int frames(int v, int low) { return std::clamp(v, low, kMaxFrames); }
float finiteOr(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

SortformerConfig preset(Variant v, int chunkLen, int right, int fifo, int period) {
    return SortformerConfig(v, ModelPrecision::fp16, chunkLen, 1, right, fifo, 188, period, 0.2f, 3, 0.25f, 0.05f,
                            0.75f, 1.5f, 0.5f, false);
}
}  // namespace

SortformerConfig::SortformerConfig() = default;

SortformerConfig::SortformerConfig(std::optional<Variant> modelVariant, ModelPrecision precision, int chunkLen,
                                   int chunkLeftContext, int chunkRightContext, int fifoLen, int spkcacheLen,
                                   int spkcacheUpdatePeriod, float silenceThreshold, int spkcacheSilFramesPerSpk,
                                   float predScoreThreshold, float scoresBoostLatest, float strongBoostRate,
                                   float weakBoostRate, float minPosScoresRate, bool debugMode)
    : modelVariant(modelVariant), precision(precision), debugMode(debugMode) {
    const SortformerConfig d;  // the defaults of the rates
    this->chunkLen = frames(chunkLen, 1);
    this->chunkLeftContext = frames(chunkLeftContext, 0);
    this->chunkRightContext = frames(chunkRightContext, 0);
    this->fifoLen = frames(fifoLen, 0);
    this->spkcacheSilFramesPerSpk = std::clamp(spkcacheSilFramesPerSpk, 0, kMaxFrames / numSpeakers - 1);
    this->spkcacheLen = std::max(frames(spkcacheLen, 0), numSpeakers * (this->spkcacheSilFramesPerSpk + 1));
    this->spkcacheUpdatePeriod =
        std::max(this->chunkLen, std::min(spkcacheUpdatePeriod, this->fifoLen + this->chunkLen));
    this->silenceThreshold = finiteOr(silenceThreshold, d.silenceThreshold);
    this->predScoreThreshold = std::clamp(finiteOr(predScoreThreshold, d.predScoreThreshold), 0.0f, 1.0f);
    this->scoresBoostLatest = finiteOr(scoresBoostLatest, d.scoresBoostLatest);
    this->strongBoostRate = finiteOr(strongBoostRate, d.strongBoostRate);
    this->weakBoostRate = finiteOr(weakBoostRate, d.weakBoostRate);
    this->minPosScoresRate = finiteOr(minPosScoresRate, d.minPosScoresRate);
}

const SortformerConfig& SortformerConfig::defaultPreset() {
    static const SortformerConfig c = preset(Variant::fastV2_1, 6, 7, 40, 31);
    return c;
}
SortformerConfig SortformerConfig::fastV2() { return preset(Variant::fastV2, 6, 7, 40, 31); }
SortformerConfig SortformerConfig::fastV2_1() { return preset(Variant::fastV2_1, 6, 7, 40, 31); }
SortformerConfig SortformerConfig::balancedV2() { return preset(Variant::balancedV2, 6, 7, 188, 144); }
SortformerConfig SortformerConfig::balancedV2_1() { return preset(Variant::balancedV2_1, 6, 7, 188, 144); }
SortformerConfig SortformerConfig::highContextV2() { return preset(Variant::highContextV2, 340, 40, 40, 340); }
SortformerConfig SortformerConfig::highContextV2_1() { return preset(Variant::highContextV2_1, 340, 40, 40, 340); }
SortformerConfig SortformerConfig::efficientV2_1() { return preset(Variant::efficientV2_1, 25, 7, 40, 31); }

std::string rawValue(UnifiedEncoderPrecision p) { return p == UnifiedEncoderPrecision::int8 ? "int8" : "fp16"; }
template <>
const std::vector<UnifiedEncoderPrecision>& allCases<UnifiedEncoderPrecision>() {
    static const std::vector<UnifiedEncoderPrecision> all{UnifiedEncoderPrecision::int8, UnifiedEncoderPrecision::fp16};
    return all;
}

namespace {
struct LanguageRow {
    NemotronUnifiedLanguage language;
    const char* raw;
    int promptId;
};
constexpr LanguageRow kLanguages[] = {
    {NemotronUnifiedLanguage::auto_, "auto", 127}, {NemotronUnifiedLanguage::bg, "bg", 30},
    {NemotronUnifiedLanguage::cs, "cs", 22},       {NemotronUnifiedLanguage::da, "da", 25},
    {NemotronUnifiedLanguage::de, "de", 9},        {NemotronUnifiedLanguage::el, "el", 21},
    {NemotronUnifiedLanguage::en, "en", 0},        {NemotronUnifiedLanguage::es, "es", 3},
    {NemotronUnifiedLanguage::et, "et", 60},       {NemotronUnifiedLanguage::fi, "fi", 26},
    {NemotronUnifiedLanguage::fr, "fr", 8},        {NemotronUnifiedLanguage::hr, "hr", 29},
    {NemotronUnifiedLanguage::hu, "hu", 23},       {NemotronUnifiedLanguage::it, "it", 15},
    {NemotronUnifiedLanguage::lt, "lt", 31},       {NemotronUnifiedLanguage::lv, "lv", 61},
    {NemotronUnifiedLanguage::mt, "mt", 102},      {NemotronUnifiedLanguage::nl, "nl", 16},
    {NemotronUnifiedLanguage::pl, "pl", 17},       {NemotronUnifiedLanguage::pt, "pt", 13},
    {NemotronUnifiedLanguage::ro, "ro", 20},       {NemotronUnifiedLanguage::ru, "ru", 11},
    {NemotronUnifiedLanguage::sk, "sk", 28},       {NemotronUnifiedLanguage::sl, "sl", 62},
    {NemotronUnifiedLanguage::sv, "sv", 24},       {NemotronUnifiedLanguage::uk, "uk", 19},
};
const LanguageRow& languageRow(NemotronUnifiedLanguage l) { return kLanguages[static_cast<int>(l)]; }
}  // namespace

std::string rawValue(NemotronUnifiedLanguage l) { return languageRow(l).raw; }
int promptId(NemotronUnifiedLanguage l) { return languageRow(l).promptId; }
template <>
const std::vector<NemotronUnifiedLanguage>& allCases<NemotronUnifiedLanguage>() {
    static const std::vector<NemotronUnifiedLanguage> all = [] {
        std::vector<NemotronUnifiedLanguage> v;
        for (const auto& row : kLanguages) v.push_back(row.language);
        return v;
    }();
    return all;
}

std::string UnifiedModelFamily::displayName() const {
    if (!language_) return "Parakeet Unified 0.6B";
    return "Nemotron Unified ASR 0.6B (" + rawValue(*language_) + ")";
}

std::optional<int> UnifiedModelFamily::promptId() const {
    if (!language_) return std::nullopt;
    return speech::promptId(*language_);
}

std::string UnifiedModelFamily::streamingEncoderFile(UnifiedEncoderPrecision precision,
                                                     const std::string& contextSuffix) const {
    return filePrefix() + "_encoder_streaming_" + contextSuffix +
           (precision == UnifiedEncoderPrecision::int8 ? "_int8.mlmodelc" : ".mlmodelc");
}

std::string UnifiedModelFamily::offlineEncoderFile(UnifiedEncoderPrecision precision) const {
    return filePrefix() + (precision == UnifiedEncoderPrecision::int8 ? "_encoder_int8.mlmodelc" : "_encoder.mlmodelc");
}

std::string rawValue(CanaryPrecision p) {
    switch (p) {
    case CanaryPrecision::int4: return "int4";
    case CanaryPrecision::fp16: return "fp16";
    case CanaryPrecision::int8: return "int8";
    }
    return "int4";
}
template <>
const std::vector<CanaryPrecision>& allCases<CanaryPrecision>() {
    static const std::vector<CanaryPrecision> all{CanaryPrecision::int4, CanaryPrecision::fp16, CanaryPrecision::int8};
    return all;
}

std::string rawValue(PocketTtsModelPlacement p) {
    switch (p) {
    case PocketTtsModelPlacement::gpu: return "gpu";
    case PocketTtsModelPlacement::ane: return "ane";
    case PocketTtsModelPlacement::aneState: return "ane-state";
    }
    return "gpu";
}
template <>
const std::vector<PocketTtsModelPlacement>& allCases<PocketTtsModelPlacement>() {
    static const std::vector<PocketTtsModelPlacement> all{PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane,
                                                          PocketTtsModelPlacement::aneState};
    return all;
}

std::string rawValue(ChatterboxNanoOutputCapacity c) {
    return c == ChatterboxNanoOutputCapacity::standard ? "standard" : "extended";
}
template <>
const std::vector<ChatterboxNanoOutputCapacity>& allCases<ChatterboxNanoOutputCapacity>() {
    static const std::vector<ChatterboxNanoOutputCapacity> all{ChatterboxNanoOutputCapacity::standard,
                                                               ChatterboxNanoOutputCapacity::extended};
    return all;
}

}  // namespace zov::speech
