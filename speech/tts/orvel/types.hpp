#pragma once
// The Orvel family's model choices (version, precision, preset voice), fixed
// numbers and error type.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "speech/runtime/repository.hpp"

namespace zov::speech {

enum class OrvelVersion { v10, v12 };
enum class OrvelVariant { int8, fp32 };
// Declaration order is the voice index the models receive.
enum class OrvelVoice { afHeart, bfIsabella, amPuck, bmFable };

const std::vector<OrvelVersion>& allOrvelVersions();
const std::vector<OrvelVariant>& allOrvelVariants();
const std::vector<OrvelVoice>& allOrvelVoices();

std::string rawValue(OrvelVersion version);
std::string rawValue(OrvelVariant variant);
std::string rawValue(OrvelVoice voice);
// Only the exact raw values; anything else gives none.
std::optional<OrvelVersion> orvelVersionFromRaw(std::string_view raw);
std::optional<OrvelVariant> orvelVariantFromRaw(std::string_view raw);
std::optional<OrvelVoice> orvelVoiceFromRaw(std::string_view raw);

// The voices a version offers.
const std::vector<OrvelVoice>& voices(OrvelVersion version);
std::string subdirectory(OrvelVariant variant);
// Always the version-1.0 repository; the store uses repoFor.
Repo repo(OrvelVariant variant);
Repo repoFor(OrvelVariant variant, OrvelVersion version);
bool isBritish(OrvelVoice voice);
std::int32_t voiceIndex(OrvelVoice voice);

namespace OrvelConstants {
inline constexpr int sampleRate = 24000;
inline constexpr int samplesPerFrame = 600;
inline constexpr int maxFrames = 4000;
inline constexpr int maxPhonemeLength = 510;
inline constexpr int prosodyChannels = 224;
inline constexpr int textChannels = 512;
inline constexpr float defaultSpeed = 1.0f;
}  // namespace OrvelConstants

class OrvelError : public zov::Error {
public:
    enum class Kind {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        unsupportedComputeUnits,
        inputProcessingFailed,
        unsupportedVoice,
        durationOverflow,
        predictionFailed,
        notInitialized,
    };

    static OrvelError downloadFailed(const std::string& text);
    static OrvelError modelFileNotFound(const std::string& text);
    static OrvelError corruptedModel(const std::string& name, const std::string& underlying);
    static OrvelError unsupportedComputeUnits(const std::string& units);
    static OrvelError inputProcessingFailed(const std::string& text);
    static OrvelError unsupportedVoice(const std::string& voice, const std::string& version);
    static OrvelError durationOverflow(std::int64_t frames, std::int64_t maxFrames);
    static OrvelError predictionFailed(const std::string& text);
    static OrvelError notInitialized();

    Kind kind() const { return kind_; }

private:
    OrvelError(Kind kind, const std::string& description) : zov::Error(description), kind_(kind) {}
    Kind kind_;
};

}  // namespace zov::speech
