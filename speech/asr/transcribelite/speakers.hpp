#pragma once
// Speaker labels for transcribe-lite words from the diarizer's activity grid:
// 10 ms rows averaged to 80 ms encoder frames, aligned to the transcription,
// short-lived speakers erased, and each word labelled from the nearest active
// frame around its start.
#include <cstdint>
#include <vector>

#include "speech/asr/transcribelite/result.hpp"

namespace zov::speech::NemotronTranscribeLiteSpeakers {

std::vector<int> speakers(const std::vector<NemotronTranscribeLiteWord>& words, const std::vector<float>& probabilities,
                          std::int64_t diarizerFrames, std::int64_t encoderFrames, int speakers);

std::vector<float> downsample(const std::vector<float>& probabilities, std::int64_t frames, int speakers, int factor);
std::vector<float> align(const std::vector<float>& grid, int speakers, std::int64_t rows);
std::vector<float> dropShortSpeakers(const std::vector<float>& grid, int speakers, float threshold, int minFrames);

}  // namespace zov::speech::NemotronTranscribeLiteSpeakers
