#pragma once
// A new PocketTTS voice from 1 to 10 seconds of a speaker: the Mimi encoder
// turns the recording into 1,024-wide conditioning rows, optionally mapped into
// the pack's speaker space; voices are kept as raw files of those rows.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "platform/coreml/model.hpp"
#include "speech/tts/pockettts/voice_data.hpp"

namespace zov::speech::PocketTtsVoiceCloner {

inline constexpr int sampleRate = 24000;
inline constexpr int frameSize = 1920;
inline constexpr int encoderInputSamples = 240000;
inline constexpr int maxVoiceFrames = 125;
inline constexpr double minDurationSeconds = 1.0;
inline constexpr double maxDurationSeconds = 10.0;

struct SpeakerProjection {
    std::vector<float> encoderRecoverPinv;  // 1,024 x 32, row-major
    std::vector<float> targetProj;          // 1,024 x 32, row-major
};

// The whole file as 24 kHz mono floats.
std::vector<float> loadAudio(const std::filesystem::path& file);

PocketTtsVoiceData cloneVoice(const std::filesystem::path& file, const platform::coreml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection);
PocketTtsVoiceData cloneVoice(std::span<const float> samples, const platform::coreml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection);

// Written to a temporary file first, so a failure keeps any existing file.
void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
PocketTtsVoiceData loadVoice(const std::filesystem::path& file);

// Rows 0 ... frames - 1 of a [1, N, embDim] encoder output of 16-bit or
// 32-bit floats in any stride layout.
std::vector<float> extractConditioning(const platform::coreml::MLMultiArray& output, std::int64_t frames,
                                       std::int64_t embDim);
// conditioning x pinv, then x targetProj transposed: frames rows of 1,024.
std::vector<float> reproject(const std::vector<float>& conditioning, std::int64_t frames,
                             const SpeakerProjection& projection);

}  // namespace zov::speech::PocketTtsVoiceCloner
