#pragma once
// What every synthesis family shares: the cache root, the common error, the
// list of back ends, the recommended voice and the compute-unit presets.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "platform/coreml/model.hpp"

namespace zov::speech {

namespace TtsCacheDirectory {
// "~/.cache/pexlaaudio", created (with intermediate folders) when nothing is
// there; an existing entry is returned untouched. File-system errors pass
// through unchanged.
std::filesystem::path ensure();
}  // namespace TtsCacheDirectory

class TTSError : public zov::Error {
public:
    enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    static TTSError downloadFailed(std::string text) { return TTSError(Kind::downloadFailed, std::move(text)); }
    static TTSError corruptedModel(std::string text) { return TTSError(Kind::corruptedModel, std::move(text)); }
    static TTSError modelNotFound(std::string text) { return TTSError(Kind::modelNotFound, std::move(text)); }
    static TTSError processingFailed(std::string text) { return TTSError(Kind::processingFailed, std::move(text)); }

    Kind kind() const { return kind_; }
    // The text the case carries (what() is the full description).
    const std::string& text() const { return text_; }
    std::string errorDescription() const { return what(); }

private:
    TTSError(Kind kind, std::string text);
    Kind kind_;
    std::string text_;
};

enum class TtsBackend {
    pocketTts,
    pocketTtsSmall,
    kokoroAne,
    styletts2,
    supertonic3,
    luxtts,
    neuTts,
    norvu,
    chatterbox,
    chatterboxNano,
    orvel,
};

namespace TtsConstants {
inline constexpr std::string_view recommendedVoice = "af_heart";
}

class TtsComputeUnitPreset {
public:
    enum Value { default_, allAne, cpuAndGpu, cpuOnly, aneTailGpu };

    constexpr TtsComputeUnitPreset(Value v) : value_(v) {}  // NOLINT: implicit from the case
    constexpr operator Value() const { return value_; }     // NOLINT: switch over the cases

    static const std::array<TtsComputeUnitPreset, 5>& allCases();
    // Exact, case-sensitive match of "default", "allAne", "cpuAndGpu", "cpuOnly", "aneTailGpu".
    static std::optional<TtsComputeUnitPreset> fromRawValue(std::string_view rawValue);
    // The word lower-cased (Unicode), untrimmed, against each case's accepted words.
    static std::optional<TtsComputeUnitPreset> fromCliValue(std::string_view word);

    std::string_view rawValue() const;
    std::string_view cliValue() const;
    // The one setting for every model of a family; none for default and aneTailGpu.
    std::optional<platform::coreml::MLComputeUnits> uniformUnits() const;

private:
    Value value_;
};

}  // namespace zov::speech
