#pragma once
// Puts the Supertonic-3 files on disk: the networks of one vector-estimator
// build with "tts.json" and "unicode_indexer.json" (fetched as a repository
// when any name is missing; existence is the only test), and single voice
// styles on demand.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/tts/supertonic3/types.hpp"

namespace zov::speech::Supertonic3ResourceDownloader {

namespace fs = std::filesystem;

// Root: `directory`, else "Models" of the synthesis cache root. Returns root/"supertonic-3".
fs::path ensureModels(const std::optional<fs::path>& directory, const std::optional<std::string>& veVariant,
                      const ProgressHandler& progressHandler = {}, const CancellationToken& cancel = {});
// The voice's style file, fetched alone when missing.
fs::path downloadVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                            const ProgressHandler& progressHandler = {}, const CancellationToken& cancel = {});
Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                                     const ProgressHandler& progressHandler = {}, const CancellationToken& cancel = {});

}  // namespace zov::speech::Supertonic3ResourceDownloader
