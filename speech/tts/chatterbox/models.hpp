#pragma once
// Everything the multilingual synthesizer needs, loaded once: four compiled
// models, the grapheme tokenizer, the embedding tables and the built-in voice.
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/tts/chatterbox/tables.hpp"
#include "speech/tts/chatterbox/tokenizer.hpp"

namespace zov::speech {

struct ChatterboxModels {
    platform::coreml::MLModel prefill;
    platform::coreml::MLModel decode;
    platform::coreml::MLModel flow;
    platform::coreml::MLModel vocoder;
    std::shared_ptr<const ChatterboxTokenizer> tokenizer;
    std::shared_ptr<const ChatterboxTables> tables;
    std::shared_ptr<const ChatterboxTables::Voice> voice;
    std::filesystem::path repoDir;

    // `directory` is the models root (default: "Models" under the synthesis cache root).
    static ChatterboxModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                 const ProgressHandler& progressHandler = {},
                                 const CancellationToken& cancel = CancellationToken());
};

}  // namespace zov::speech
