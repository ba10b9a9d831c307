#pragma once
// The eleven streaming variants a caller picks from by name, and the factory
// that builds each one's recogniser behind the common interface.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/coreml/model.hpp"
#include "speech/asr/streaming/eou_asr_manager.hpp"
#include "speech/asr/streaming/nemotron/config.hpp"
#include "speech/asr/streaming/streaming_asr_manager.hpp"
#include "speech/asr/streaming/unified/config.hpp"
#include "speech/runtime/repository.hpp"

namespace zov::speech {

class StreamingModelVariant {
public:
    enum Case {
        parakeetEou160ms,
        parakeetEou320ms,
        parakeetEou1280ms,
        nemotron2240ms,
        nemotron1120ms,
        nemotron560ms,
        parakeetUnified2080ms,
        parakeetUnified1120ms,
        parakeetUnified320ms,
        parakeetUnified640ms,
        parakeetUnifiedOffline15s,
    };
    enum class EngineFamily { parakeetEou, nemotron, parakeetUnified };

    constexpr StreamingModelVariant(Case c) : case_(c) {}
    constexpr operator Case() const { return case_; }

    static const std::vector<StreamingModelVariant>& allCases();
    // Exactly one of the raw values; anything else gives none.
    static std::optional<StreamingModelVariant> fromRawValue(std::string_view raw);

    std::string rawValue() const;
    std::string displayName() const;
    EngineFamily engineFamily() const;
    Repo repo() const;
    std::optional<StreamingChunkSize> eouChunkSize() const;
    std::optional<NemotronChunkSize> nemotronChunkSize() const;
    // The four streaming Unified variants only.
    std::optional<UnifiedConfig> unifiedConfig() const;

    // A recogniser with no models loaded; no configuration means the
    // platform's default (all compute units). Never fails.
    std::unique_ptr<StreamingAsrManager> createManager(
        const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt) const;

private:
    Case case_;
};

// "parakeet-eou", "nemotron", "parakeet-unified".
std::string rawValue(StreamingModelVariant::EngineFamily family);

}  // namespace zov::speech
