#pragma once
// Offline transcription of a recording of any length into timed words:
// normalised log-mel in 40 s encoder windows with 4 s of context, stitched
// encoder states through the CTC head in windows of its own, greedy words;
// optionally with speakers from the Nemotron 3 diarizer run alongside.
// One call at a time per manager.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "speech/asr/transcribelite/models.hpp"
#include "speech/asr/transcribelite/result.hpp"
#include "speech/audio/mel_spectrogram.hpp"

namespace zov::speech {

class NemotronTranscribeLiteManager {
public:
    // The owned span [start, end) and the span fed to the model.
    struct Window {
        std::int64_t start = 0, end = 0, contextStart = 0, contextEnd = 0;
        bool operator==(const Window&) const = default;
    };

    // ASRError::processingFailed when the mel tables have the wrong sizes.
    explicit NemotronTranscribeLiteManager(NemotronTranscribeLiteModels models);
    ~NemotronTranscribeLiteManager();

    static std::unique_ptr<NemotronTranscribeLiteManager> load(
        platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::cpuAndNeuralEngine,
        const ProgressHandler& progressHandler = {}, const CancellationToken& cancel = CancellationToken());

    void warmup();
    NemotronTranscribeLiteResult transcribe(const std::filesystem::path& audioURL);
    NemotronTranscribeLiteResult transcribe(std::span<const float> audio);
    NemotronTranscribeLiteResult transcribeWithSpeakers(
        std::span<const float> audio,
        platform::coreml::MLComputeUnits diarizerComputeUnits = platform::coreml::MLComputeUnits::cpuAndNeuralEngine,
        const CancellationToken& cancel = CancellationToken());

    // Stitched states, channel-major [1280][frames], and the frame count.
    std::pair<std::vector<float>, std::int64_t> encode(std::span<const float> audio);
    // Two token ids per encoder frame.
    std::vector<std::int32_t> runCtcHead(const std::vector<float>& states, std::int64_t frames);

    static std::vector<Window> windows(std::int64_t total, std::int64_t core, std::int64_t context);
    static std::vector<std::pair<double, std::string>> greedyWords(const std::vector<std::int32_t>& tokenIds,
                                                                   const std::vector<std::string>& vocabulary);
    // Mel-major [nMels][frames], each bin normalised over the first `valid`
    // frames (sample deviation, in double); columns from `valid` on are 0.
    static std::vector<float> normalizePerFeature(const std::vector<float>& frameMajor, std::int64_t frames,
                                                  std::int64_t valid, int nMels);

    const NemotronTranscribeLiteModels& models() const { return models_; }

private:
    NemotronTranscribeLiteResult transcribeLocked(std::span<const float> audio);
    std::pair<std::vector<float>, std::int64_t> encodeLocked(std::span<const float> audio);

    NemotronTranscribeLiteModels models_;
    std::unique_ptr<AudioMelSpectrogram> mel_;
    std::mutex mutex_;
};

}  // namespace zov::speech
