#pragma once
// Plain data a language pack provides: its constants and its voices.
#include <cstdint>
#include <optional>
#include <vector>

#include "speech/tts/pockettts/sentencepiece/sentencepiece_tokenizer.hpp"

namespace zov::speech {

struct PocketTtsVoiceCacheSnapshot {
    struct LayerCache {
        std::vector<float> cache;  // row-major over [2, 1, S, 16, 64]
        std::int64_t offset = 0;
    };
    std::vector<LayerCache> layers;
    std::int64_t cacheSeqLen = 0;
};

struct PocketTtsVoiceData {
    std::vector<float> audioPrompt;  // 1,024 floats a frame
    std::int64_t promptLength = 0;
    std::optional<PocketTtsVoiceCacheSnapshot> cacheSnapshot;
};

struct PocketTtsConstantsBundle {
    std::vector<float> bosEmbedding;    // 32 values
    std::vector<float> textEmbedTable;  // rows of 1,024
    SentencePieceTokenizer tokenizer;
    std::optional<std::vector<float>> bosBeforeVoice;  // 1,024 values
};

}  // namespace zov::speech
