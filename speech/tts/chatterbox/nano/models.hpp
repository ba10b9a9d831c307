#pragma once
// A loaded Chatterbox Nano set: four compiled models of one output capacity,
// the byte-level tokenizer, the two embedding tables and the built-in voice.
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/tts/chatterbox/nano/constants.hpp"
#include "speech/tts/chatterbox/nano/tokenizer.hpp"
#include "speech/tts/chatterbox/tables.hpp"

namespace zov::speech {

struct ChatterboxNanoModels {
    platform::coreml::MLModel prefill;
    platform::coreml::MLModel decode;
    platform::coreml::MLModel flow;
    platform::coreml::MLModel vocoder;
    ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard;
    std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
    std::shared_ptr<const ChatterboxTables::Nano> tables;
    std::shared_ptr<const ChatterboxTables::Voice> voice;
    std::filesystem::path repoDir;

    static ChatterboxNanoModels load(const std::optional<std::filesystem::path>& directory,
                                     ChatterboxNanoOutputCapacity capacity, const ProgressHandler& progressHandler = {},
                                     const CancellationToken& cancel = CancellationToken());
};

}  // namespace zov::speech
