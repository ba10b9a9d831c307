#pragma once
// Fixed numbers of Chatterbox Nano and what each output capacity means.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "speech/runtime/model_neighbours.hpp"

namespace zov::speech {

namespace ChatterboxNanoConstants {
inline constexpr int sampleRate = 24000;
inline constexpr int samplesPerMelFrame = 480;
inline constexpr int prefillLength = 512;
inline constexpr int maxContext = 1536;
inline constexpr int hiddenSize = 768;
inline constexpr int layerCount = 12;
inline constexpr int kvHeads = 12;
inline constexpr int headDim = 64;
inline constexpr int textVocabSize = 50276;
inline constexpr int startSpeechToken = 6561;
inline constexpr int stopSpeechToken = 6562;
inline constexpr int speechVocabSize = 6561;
inline constexpr int outputVocabSize = 6563;
inline constexpr int silenceToken = 4299;
inline constexpr int silenceTokenCount = 3;
inline constexpr int flowTokenBucket = 500;
inline constexpr int melFrameBucket = 1000;
inline constexpr int hiftHarmonics = 9;
inline constexpr float temperature = 0.8f;
inline constexpr int topK = 1000;
inline constexpr float topP = 0.95f;
inline constexpr float repetitionPenalty = 1.2f;
inline constexpr int maxNewTokens = 1000;
inline constexpr std::string_view defaultVoice = "default";
}  // namespace ChatterboxNanoConstants

// What a ChatterboxNanoOutputCapacity (standard or extended) sizes.
namespace ChatterboxNanoCapacity {
std::int64_t flowTokenBucket(ChatterboxNanoOutputCapacity c);
std::int64_t melFrameBucket(ChatterboxNanoOutputCapacity c);
const std::string& flowFile(ChatterboxNanoOutputCapacity c);
const std::string& vocoderFile(ChatterboxNanoOutputCapacity c);
std::optional<std::string> hubVariant(ChatterboxNanoOutputCapacity c);
// Speech tokens one request may generate: the bucket minus the prompt and the three silence tokens.
std::int64_t generationBudget(ChatterboxNanoOutputCapacity c, std::int64_t promptTokens);
}  // namespace ChatterboxNanoCapacity

}  // namespace zov::speech
