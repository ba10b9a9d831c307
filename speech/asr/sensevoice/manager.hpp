#pragma once
// SenseVoice transcription: one preprocessor and one encoder call per clip,
// greedy CTC over the query rows and the speech frames, tags split from the
// text and scored per group. One call at a time per manager.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "speech/asr/sensevoice/models.hpp"
#include "speech/asr/sensevoice/tags.hpp"

namespace zov::speech {

class SenseVoiceManager {
public:
    SenseVoiceManager(SenseVoiceModels models, std::int32_t language = SenseVoiceConfig::defaultLanguage,
                      std::int32_t textNorm = SenseVoiceConfig::defaultTextNorm);

    static SenseVoiceManager load(SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16,
                                  const ProgressHandler& progressHandler = {},
                                  const CancellationToken& cancel = CancellationToken());

    std::string transcribe(std::span<const float> audio);
    std::string transcribe(const std::filesystem::path& audioURL);
    SenseVoiceTranscription transcribeDetailed(std::span<const float> audio);

    // The frame lengths the encoder's "speech" input accepts, ascending.
    const std::vector<int>& encoderFrameCounts() const { return encoderFrameCounts_; }
    const SenseVoiceTagScoring::Candidates& tagCandidates() const { return tagCandidates_; }

private:
    SenseVoiceModels models_;
    std::int32_t language_;
    std::int32_t textNorm_;
    SenseVoiceTagScoring::Candidates tagCandidates_;
    std::vector<int> encoderFrameCounts_;
    std::mutex mutex_;
};

}  // namespace zov::speech
