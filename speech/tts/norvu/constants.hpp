#pragma once
// The Norvu family's sizes, fixed numbers, error type and phoneme symbol table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/error.hpp"

namespace zov::speech {

enum class NorvuVariant { micro, nano };

const std::vector<NorvuVariant>& allNorvuVariants();
std::string rawValue(NorvuVariant variant);
std::optional<NorvuVariant> norvuVariantFromRaw(std::string_view raw);

namespace NorvuConstants {
inline constexpr int maxFrames = 2048;
const std::vector<int>& frameBuckets();  // ascending, the last equal to maxFrames
inline constexpr int sampleRate = 24000;
inline constexpr int hopLength = 256;
inline constexpr int encoderTokens = 512;
int interChannels(NorvuVariant variant);
inline constexpr int maxPhonemeChunkChars = 240;
inline constexpr float defaultNoiseScale = 0.667f;
inline constexpr float defaultSpeed = 1.0f;
inline constexpr double edgeFadeMs = 5.0;
}  // namespace NorvuConstants

class NorvuError : public zov::Error {
public:
    enum class Kind {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        phonemizationFailed,
        inputProcessingFailed,
        durationOverflow,
        predictionFailed,
        notInitialized,
    };

    static NorvuError downloadFailed(const std::string& text);
    static NorvuError modelFileNotFound(const std::string& name);
    static NorvuError corruptedModel(const std::string& name, const std::string& underlying);
    static NorvuError phonemizationFailed(const std::string& text);
    static NorvuError inputProcessingFailed(const std::string& text);
    static NorvuError durationOverflow(std::int64_t frames, std::int64_t maxFrames);
    static NorvuError predictionFailed(const std::string& text);
    static NorvuError notInitialized();

    Kind kind() const { return kind_; }

private:
    NorvuError(Kind kind, const std::string& description) : zov::Error(description), kind_(kind) {}
    Kind kind_;
};

namespace NorvuSymbols {
// 178 scalars; a symbol's id is its position (the apostrophe appears twice).
const std::u32string& symbols();
// Later occurrences win, so the apostrophe maps to 176.
const std::unordered_map<char32_t, std::int32_t>& scalarToID();
// Scalars outside the table are dropped.
std::vector<std::int32_t> sequence(std::string_view text);
// 0, then each id followed by 0.
std::vector<std::int32_t> intersperse(const std::vector<std::int32_t>& ids);
}  // namespace NorvuSymbols

}  // namespace zov::speech
