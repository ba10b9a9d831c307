#pragma once
// Steps every streaming recogniser shares: taking in converted audio, the
// zero-padded last chunk, the shared reset, and the transcript of token ids.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/media/audio.hpp"
#include "speech/audio/audio_converter.hpp"
#include "speech/asr/streaming/tokenizer.hpp"

namespace zov::speech::StreamingAsrUtils {

// Appends the buffer's samples converted to the converter's target format;
// on a conversion failure the error passes and `audioBuffer` is unchanged.
void appendAudio(const platform::media::PCMBuffer& buffer, const AudioConverter& converter,
                 std::vector<float>& audioBuffer);

// With samples pending: pads them with zeros to `chunkSamples`, hands the
// first chunk to `processChunk`, then empties the list and answers true. A
// handler failure passes on and leaves the padded list. Nothing pending: false.
bool processRemainingAudio(std::vector<float>& audioBuffer, std::size_t chunkSamples,
                           const std::function<void(std::span<const float>)>& processChunk);

void resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                      std::int64_t& processedChunks);

std::string decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer);

}  // namespace zov::speech::StreamingAsrUtils
