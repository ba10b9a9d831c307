#include "speech/asr/streaming/streaming_model_variant.hpp"

#include "speech/asr/streaming/nemotron/streaming_manager.hpp"
#include "speech/asr/streaming/unified/offline_manager.hpp"
#include "speech/asr/streaming/unified/streaming_manager.hpp"

namespace zov::speech {

namespace {
struct StreamingModelVariantRow {
    const char* raw;
    const char* display;
    StreamingModelVariant::EngineFamily family;
    Repo::Case repo;
};
using F = StreamingModelVariant::EngineFamily;
const StreamingModelVariantRow kStreamingModelVariantRows[] = {
    {"parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", F::parakeetEou, Repo::parakeetEou160},
    {"parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", F::parakeetEou, Repo::parakeetEou320},
    {"parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", F::parakeetEou, Repo::parakeetEou1280},
    {"nemotron-2240ms", "Nemotron 0.6B (2240ms)", F::nemotron, Repo::nemotronStreaming2240},
    {"nemotron-1120ms", "Nemotron 0.6B (1120ms)", F::nemotron, Repo::nemotronStreaming1120},
    {"nemotron-560ms", "Nemotron 0.6B (560ms)", F::nemotron, Repo::nemotronStreaming560},
    {"parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)", F::parakeetUnified, Repo::parakeetUnified},
    {"parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)", F::parakeetUnified, Repo::parakeetUnified},
    {"parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", F::parakeetUnified, Repo::parakeetUnified},
    {"parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", F::parakeetUnified, Repo::parakeetUnified},
    {"parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)", F::parakeetUnified,
     Repo::parakeetUnified},
};
const StreamingModelVariantRow& row(StreamingModelVariant::Case c) { return kStreamingModelVariantRows[static_cast<int>(c)]; }
}  // namespace

const std::vector<StreamingModelVariant>& StreamingModelVariant::allCases() {
    static const std::vector<StreamingModelVariant> all = [] {
        std::vector<StreamingModelVariant> v;
        for (int i = 0; i <= static_cast<int>(parakeetUnifiedOffline15s); ++i) v.emplace_back(static_cast<Case>(i));
        return v;
    }();
    return all;
}

std::optional<StreamingModelVariant> StreamingModelVariant::fromRawValue(std::string_view raw) {
    for (auto v : allCases())
        if (v.rawValue() == raw) return v;
    return std::nullopt;
}

std::string StreamingModelVariant::rawValue() const { return row(case_).raw; }
std::string StreamingModelVariant::displayName() const { return row(case_).display; }
StreamingModelVariant::EngineFamily StreamingModelVariant::engineFamily() const { return row(case_).family; }
Repo StreamingModelVariant::repo() const { return row(case_).repo; }

std::string rawValue(StreamingModelVariant::EngineFamily family) {
    switch (family) {
    case F::parakeetEou: return "parakeet-eou";
    case F::nemotron: return "nemotron";
    case F::parakeetUnified: break;
    }
    return "parakeet-unified";
}

std::optional<StreamingChunkSize> StreamingModelVariant::eouChunkSize() const {
    switch (case_) {
    case parakeetEou160ms: return StreamingChunkSize::ms160;
    case parakeetEou320ms: return StreamingChunkSize::ms320;
    case parakeetEou1280ms: return StreamingChunkSize::ms1280;
    default: return std::nullopt;
    }
}

std::optional<NemotronChunkSize> StreamingModelVariant::nemotronChunkSize() const {
    switch (case_) {
    case nemotron2240ms: return NemotronChunkSize::ms2240;
    case nemotron1120ms: return NemotronChunkSize::ms1120;
    case nemotron560ms: return NemotronChunkSize::ms560;
    default: return std::nullopt;
    }
}

std::optional<UnifiedConfig> StreamingModelVariant::unifiedConfig() const {
    switch (case_) {
    case parakeetUnified2080ms: return UnifiedConfig::parakeetEnglish(70, 13, 13);
    case parakeetUnified1120ms: return UnifiedConfig::parakeetEnglish(70, 7, 7);
    case parakeetUnified320ms: return UnifiedConfig::parakeetEnglish(70, 2, 2);
    case parakeetUnified640ms: return UnifiedConfig::parakeetEnglish(70, 7, 1);
    default: return std::nullopt;
    }
}

std::unique_ptr<StreamingAsrManager> StreamingModelVariant::createManager(
    const std::optional<platform::coreml::MLModelConfiguration>& configuration) const {
    const platform::coreml::MLModelConfiguration config = configuration.value_or(platform::coreml::MLModelConfiguration{});
    if (auto eou = eouChunkSize()) return std::make_unique<StreamingEouAsrManager>(config, *eou, 1280, false);
    if (auto nemotron = nemotronChunkSize()) return std::make_unique<StreamingNemotronAsrManager>(config, *nemotron);
    if (auto unified = unifiedConfig())
        return std::make_unique<StreamingUnifiedAsrManager>(config, *unified, UnifiedEncoderPrecision::int8);
    return std::make_unique<UnifiedAsrManager>(config, UnifiedConfig::parakeetEnglish(70, 13, 13),
                                               UnifiedEncoderPrecision::int8);
}

}  // namespace zov::speech
