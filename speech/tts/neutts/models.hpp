#pragma once
// Everything NeuTTS-2E synthesis needs, loaded once: the prefill, the stateful
// decode step, the codec decoder, the tokenizer, and the repository folder
// the speaker samples are read from at synthesis time.
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/tts/neutts/tokenizer.hpp"

namespace zov::speech {

struct NeuTtsModels {
    platform::coreml::MLModel prefill;
    platform::coreml::MLModel decode;
    platform::coreml::MLModel codec;
    std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer;
    std::filesystem::path repoDir;

    // `directory` is the cache root (default: "Models" under the synthesis
    // cache root). Fetches what is missing, then loads; nothing is purged.
    static NeuTtsModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                             const ProgressHandler& progressHandler = {},
                             const CancellationToken& cancel = CancellationToken());

    // Fetches each missing speaker sample from the hub with one plain GET.
    static void ensureSpeakerReferences(const std::filesystem::path& repoDir,
                                        const CancellationToken& cancel = CancellationToken());
};

}  // namespace zov::speech
