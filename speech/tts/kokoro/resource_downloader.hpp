#pragma once
// Makes sure the Kokoro family's files are on disk before anything loads
// them: the model set of each language, voice packs, the per-language G2P
// data, the English and multilingual G2P models and the lexicon caches. Every
// operation looks on disk first and touches the network only for what is
// missing. `directory` is the models folder; none means "Models" under the
// synthesis cache root. Issue 47 (Orvel) reuses ensureG2PAssets and
// ensureEnglishLexicon as they stand.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/tts/kokoro/shared/kokoro_types.hpp"

namespace zov::speech::KokoroAneResourceDownloader {

namespace fs = std::filesystem;
using OptionalDirectory = std::optional<fs::path>;

inline constexpr std::string_view modelsSubdirectory = "Models";

// The models folder for `directory` (created under the cache root when none is given).
fs::path modelsDirectory(const OptionalDirectory& directory);
fs::path repositoryDirectory(KokoroAneVariant variant, const OptionalDirectory& directory);

fs::path ensureModels(KokoroAneVariant variant, const OptionalDirectory& directory,
                      const ProgressHandler& progressHandler = {}, const CancellationToken& cancel = {});
fs::path ensureVoicePack(const std::string& voice, const fs::path& repoDirectory, KokoroAneVariant variant,
                         const CancellationToken& cancel = {});
void ensureG2PAssets(const OptionalDirectory& directory, const ProgressHandler& progressHandler = {},
                     const CancellationToken& cancel = {});
void ensureMultilingualG2PAssets(const OptionalDirectory& directory, const ProgressHandler& progressHandler = {},
                                 const CancellationToken& cancel = {});
fs::path ensureLexiconCache(const std::string& fileName, const OptionalDirectory& directory,
                            const CancellationToken& cancel = {});
// The folder holding the lexicon cache, or none after a warning; never throws.
std::optional<fs::path> ensureEnglishLexicon(const OptionalDirectory& directory, bool british,
                                             const CancellationToken& cancel = {});
fs::path ensureMandarinG2P(const fs::path& repoDirectory, const CancellationToken& cancel = {});
std::optional<fs::path> ensureMandarinJiebaHmm(const fs::path& repoDirectory, const CancellationToken& cancel = {});
std::optional<fs::path> ensureMandarinG2pw(const fs::path& repoDirectory, const CancellationToken& cancel = {});
fs::path ensureJapaneseG2P(const fs::path& repoDirectory, const CancellationToken& cancel = {});

// The file set a variant's repository folder must hold.
std::vector<std::string> requiredModelFiles(KokoroAneVariant variant);

}  // namespace zov::speech::KokoroAneResourceDownloader
