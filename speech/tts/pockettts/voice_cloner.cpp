#include "speech/tts/pockettts/voice_cloner.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/base/util.hpp"
#include "platform/blas/blas.hpp"
#include "speech/audio/audio_converter.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/tts/pockettts/tensor_values.hpp"
#include "speech/tts/pockettts/types.hpp"

namespace zov::speech::PocketTtsVoiceCloner {

namespace fs = std::filesystem;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

constexpr std::int64_t kRow = PocketTtsConstants::transformerDim;
constexpr std::int64_t kLatent = PocketTtsConstants::latentDim;
constexpr std::size_t kProjectionValues = static_cast<std::size_t>(kRow * kLatent);

const AppLogger& logger() {
    static const AppLogger log("PocketTtsVoiceCloner");
    return log;
}

std::string oneDecimal(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

PocketTTSError failed(const std::string& text) { return PocketTTSError::processingFailed(text); }

}  // namespace

std::vector<float> loadAudio(const fs::path& file) {
    std::optional<AudioConverter> converter;
    try {
        converter = AudioConverter::withSampleRate(sampleRate);
    } catch (const std::exception&) {
        throw failed("Failed to create target audio format");
    }
    try {
        auto samples = converter->resampleAudioFile(file);
        if (samples.empty()) throw failed("Audio file contains no samples");
        return samples;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        throw failed(std::string("Failed to load audio file: ") + e.what());
    }
}

PocketTtsVoiceData cloneVoice(const fs::path& file, const platform::coreml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection) {
    const auto samples = loadAudio(file);
    return cloneVoice(samples, encoder, projection);
}

PocketTtsVoiceData cloneVoice(std::span<const float> samples, const platform::coreml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection) {
    const double duration = static_cast<double>(samples.size()) / sampleRate;
    if (duration < minDurationSeconds)
        throw failed("Audio too short for voice cloning: " + oneDecimal(duration) + "s (minimum " +
                     floatText(minDurationSeconds) + "s required)");
    const auto used = static_cast<std::int64_t>(std::min<std::size_t>(samples.size(), encoderInputSamples));
    logger().info("Encoding " + std::to_string(used) + " samples (" + oneDecimal(duration) + "s) padded/truncated to " +
                  std::to_string(encoderInputSamples));

    MLMultiArray audio({1, 1, encoderInputSamples}, MLMultiArrayDataType::float32);
    std::fill_n(audio.data<float>(), encoderInputSamples, 0.0f);
    std::copy_n(samples.begin(), used, audio.data<float>());
    const auto outputs = encoder.prediction(platform::coreml::MLDictionaryFeatureProvider(
        std::map<std::string, platform::coreml::MLFeatureValue>{{"audio", audio}}));
    const auto conditioningOutput = PocketTtsTensors::output(outputs, "conditioning");
    if (!conditioningOutput) throw failed("Failed to get conditioning output from encoder");
    const MLMultiArray& out = *conditioningOutput;
    if (out.shape().size() != 3)
        throw failed("Encoder conditioning has rank " + std::to_string(out.shape().size()) + ", expected 3");
    const std::int64_t encodedFrames = out.shape()[1];
    const std::int64_t embDim = out.shape()[2];
    const std::int64_t frames = std::min({(used + frameSize - 1) / frameSize, encodedFrames,
                                          std::int64_t{maxVoiceFrames}});
    logger().info("Encoded " + std::to_string(encodedFrames) + " frames, using " + std::to_string(frames));

    auto conditioning = extractConditioning(out, frames, embDim);
    if (static_cast<std::int64_t>(conditioning.size()) != frames * embDim)
        throw failed("Conditioning extraction mismatch: got " + std::to_string(conditioning.size()) + ", expected " +
                     std::to_string(frames * embDim));
    if (projection) {
        if (embDim != kRow)
            throw failed("Encoder conditioning is " + std::to_string(embDim) + " wide; the speaker projection needs " +
                         std::to_string(kRow));
        conditioning = reproject(conditioning, frames, *projection);
    }
    return PocketTtsVoiceData{std::move(conditioning), frames, std::nullopt};
}

std::vector<float> extractConditioning(const MLMultiArray& output, std::int64_t frames, std::int64_t embDim) {
    const auto type = output.dataType();
    if (type != MLMultiArrayDataType::float32 && type != MLMultiArrayDataType::float16)
        throw failed("Encoder conditioning is " + platform::coreml::dataTypeName(type) +
                     ", expected 32-bit or 16-bit floats");
    if (frames <= 0 || embDim <= 0) return {};
    const auto& strides = output.strides();
    const std::int64_t s1 = strides.size() >= 3 ? strides[1] : embDim;
    const std::int64_t s2 = strides.size() >= 3 ? strides[2] : 1;
    const bool dense = strides.size() < 3 || (s2 == 1 && s1 == embDim);
    // Every element read must lie inside the array's memory.
    const std::size_t elementBytes = type == MLMultiArrayDataType::float16 ? 2 : 4;
    const auto available = static_cast<std::int64_t>(output.byteLength() / elementBytes);
    const __int128 last = dense ? __int128{frames} * embDim - 1
                                : __int128{s1} * (frames - 1) + __int128{s2} * (embDim - 1);
    const bool inside = s1 >= 0 && s2 >= 0 && last < available;
    if (!inside) throw failed("Encoder conditioning layout reaches outside its " + std::to_string(available) + " values");

    const auto count = static_cast<std::size_t>(frames * embDim);
    std::vector<float> out(count);
    if (dense && type == MLMultiArrayDataType::float32) {
        std::memcpy(out.data(), output.dataPointer(), count * sizeof(float));
    } else if (dense) {
        const auto* half = output.data<platform::coreml::Float16>();
        for (std::size_t i = 0; i < count; ++i) out[i] = platform::coreml::fromHalf(half[i]);
    } else {
        for (std::int64_t i = 0; i < frames; ++i)
            for (std::int64_t j = 0; j < embDim; ++j)
                out[static_cast<std::size_t>(i * embDim + j)] = static_cast<float>(output.valueAtOffset(s1 * i + s2 * j));
    }
    return out;
}

std::vector<float> reproject(const std::vector<float>& conditioning, std::int64_t frames,
                             const SpeakerProjection& projection) {
    if (frames < 0 || conditioning.size() != static_cast<std::size_t>(frames * kRow) ||
        projection.encoderRecoverPinv.size() != kProjectionValues || projection.targetProj.size() != kProjectionValues)
        throw failed("Speaker projection needs " + std::to_string(frames) + " rows of 1024 and two 1024 x 32 matrices");
    std::vector<float> result(static_cast<std::size_t>(frames * kRow));
    if (frames == 0) return result;
    const int m = static_cast<int>(frames);
    std::vector<float> latent(static_cast<std::size_t>(frames * kLatent));
    blas::sgemm(blas::Transpose::no, blas::Transpose::no, m, kLatent, kRow, 1.0f, conditioning.data(), kRow,
                projection.encoderRecoverPinv.data(), kLatent, 0.0f, latent.data(), kLatent);
    blas::sgemm(blas::Transpose::no, blas::Transpose::yes, m, kRow, kLatent, 1.0f, latent.data(), kLatent,
                projection.targetProj.data(), kLatent, 0.0f, result.data(), kRow);
    return result;
}

void saveVoice(const PocketTtsVoiceData& voice, const fs::path& file) {
    // Only what loadVoice reads back: 1 to 125 rows of exactly 1,024 values.
    const auto values = voice.audioPrompt.size();
    if (values == 0 || values % kRow != 0 || values / kRow > static_cast<std::size_t>(maxVoiceFrames))
        throw failed("Voice prompt of " + std::to_string(values) + " values is not 1 to " +
                     std::to_string(maxVoiceFrames) + " rows of " + std::to_string(kRow));
    std::string bytes(values * sizeof(float), '\0');
    std::memcpy(bytes.data(), voice.audioPrompt.data(), bytes.size());  // little-endian hosts only
    atomicWriteFile(file, bytes);
    logger().info("Saved voice to " + file.filename().string() + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

PocketTtsVoiceData loadVoice(const fs::path& file) {
    const std::string bytes = readFile(file);
    const std::size_t values = bytes.size() / 4;
    if (values == 0 || values % kRow != 0)
        throw failed("Invalid voice file size: " + std::to_string(bytes.size()) +
                     " bytes (not divisible by embedding dim " + std::to_string(kRow) + ")");
    const auto frames = static_cast<std::int64_t>(values / kRow);
    if (frames > maxVoiceFrames)
        throw failed("Voice file too large: " + std::to_string(frames) + " frames (max " +
                     std::to_string(maxVoiceFrames) + ")");
    std::vector<float> prompt(values);
    std::memcpy(prompt.data(), bytes.data(), values * sizeof(float));
    logger().info("Loaded voice from " + file.filename().string() + ": " + std::to_string(frames) + " frames (" +
                  std::to_string(bytes.size() / 1024) + " KB)");
    return PocketTtsVoiceData{std::move(prompt), frames, std::nullopt};
}

}  // namespace zov::speech::PocketTtsVoiceCloner
