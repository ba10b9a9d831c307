#pragma once
// Published numbers of NeuTTS-2E: model geometry, sampling defaults, the
// built-in speakers and the accepted emotions.
#include <array>
#include <cstdint>
#include <string_view>

namespace zov::speech::NeuTtsConstants {

inline constexpr int sampleRate = 24000;
inline constexpr int hopLength = 480;  // samples a codec code
inline constexpr std::int64_t codebookSize = 65536;
inline constexpr int prefillLength = 768;
inline constexpr int maxContext = 2048;
inline constexpr int maxCodecCodes = 2000;
inline constexpr float temperature = 1.0f;
inline constexpr int topK = 50;
inline constexpr int minNewTokens = 50;
inline constexpr std::array<std::string_view, 4> speakers{"emily", "paul", "sophie", "steven"};
inline constexpr std::array<std::string_view, 7> emotions{"angry", "disgusted", "fearful", "happy",
                                                          "neutral", "sad", "surprised"};
inline constexpr std::string_view defaultSpeaker = "emily";
inline constexpr std::string_view defaultEmotion = "neutral";
inline constexpr int layerCount = 28;
inline constexpr int kvHeads = 4;
inline constexpr int headDim = 128;
// One layer's key (or value) state: kvHeads x maxContext x headDim.
inline constexpr std::int64_t layerElements = std::int64_t(kvHeads) * maxContext * headDim;

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view name) {
    for (auto s : list)
        if (s == name) return true;
    return false;
}

}  // namespace zov::speech::NeuTtsConstants
