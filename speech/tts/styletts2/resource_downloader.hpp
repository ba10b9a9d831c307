#pragma once
// Makes sure the StyleTTS2 files are on disk under one models root: the eight
// default bundles, one token bucket's pair on demand, the English G2P assets
// and the American lexicon cache. Every check is a plain existence test, so a
// complete folder costs no network access; nothing is loaded or deleted here.
#include <filesystem>
#include <optional>

#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/download_types.hpp"

namespace zov::speech::StyleTTS2ResourceDownloader {

namespace fs = std::filesystem;

// Root: `directory`, else "Models" of the synthesis cache root. Returns root/"styletts2".
fs::path ensureDefaultModels(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler = {},
                             const CancellationToken& cancel = {});
// The two bundles of bucket T (64, 128, 256) inside `repoDirectory`.
void ensureBucket(int T, const fs::path& repoDirectory, const CancellationToken& cancel = {});
void ensureG2PAssets(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler = {},
                     const CancellationToken& cancel = {});
// Returns root/"kokoro", the folder holding "us_lexicon_cache.json".
fs::path ensureLexiconCache(const std::optional<fs::path>& directory, const CancellationToken& cancel = {});

}  // namespace zov::speech::StyleTTS2ResourceDownloader
