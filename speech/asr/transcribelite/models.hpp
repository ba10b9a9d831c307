#pragma once
// Nemotron 3.5 Transcribe Lite: constants and the model set (an encoder over
// 40 s mel windows, a CTC head that emits token ids, a vocabulary and the mel
// front end's window and filterbank).
#include <filesystem>
#include <string>
#include <vector>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/download_types.hpp"

namespace zov::speech {

namespace NemotronTranscribeLiteConfig {
inline constexpr int sampleRate = 16000;
inline constexpr int hopLength = 160;
inline constexpr int nFFT = 512;
inline constexpr int winLength = 400;
inline constexpr int nMels = 128;
inline constexpr int stack = 8;
inline constexpr int coreMelFrames = 4000;
inline constexpr int contextMelFrames = 400;
inline constexpr int windowMelFrames = 4800;
inline constexpr int coreEncoderFrames = 500;
inline constexpr int contextEncoderFrames = 50;
inline constexpr int windowEncoderFrames = 600;
inline constexpr int encoderChannels = 1280;
inline constexpr double encoderFrameSeconds = 0.08;
inline constexpr double ctcFrameSeconds = 0.04;
inline constexpr int blankId = 23862;
inline constexpr const char* wordStart = "\xE2\x96\x81";
inline constexpr float speakerActivityThreshold = 0.5f;
inline constexpr int minSpeakerFrames = 25;
inline constexpr int speakerSearchFrames = 12;
inline constexpr std::size_t windowValues = 400;
inline constexpr std::size_t filterbankValues = 32896;
}  // namespace NemotronTranscribeLiteConfig

struct NemotronTranscribeLiteModels {
    platform::coreml::MLModel encoder;
    platform::coreml::MLModel ctcHead;
    std::vector<std::string> vocabulary;  // index = token id
    std::vector<float> melWindow;
    std::vector<float> melFilterbank;  // 128 rows of 257

    // ASRError::unsupportedPlatform before macOS 15.
    static void checkPlatform();
    static NemotronTranscribeLiteModels downloadAndLoad(
        platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::cpuAndNeuralEngine,
        const ProgressHandler& progressHandler = {}, const CancellationToken& cancel = CancellationToken());
    static NemotronTranscribeLiteModels load(const std::filesystem::path& from,
                                             platform::coreml::MLComputeUnits computeUnits);
};

}  // namespace zov::speech
