#pragma once
// Makes sure every file PocketTTS needs is on disk: a language pack for a
// precision and placement, the Mimi encoders for voice cloning, single voices,
// and the small files an older cached pack may lack. Everything comes from one
// hub repository; files are stored below "<root>/Models/pocket-tts".
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/model_neighbours.hpp"
#include "speech/tts/pockettts/types.hpp"
#include "speech/tts/pockettts/voice_data.hpp"

namespace zov::speech::PocketTtsResourceDownloader {

namespace fs = std::filesystem;

// The repository folder below a root (the synthesis cache root when none).
fs::path repositoryFolder(const std::optional<fs::path>& directory);

// Returns the language folder.
fs::path ensureModels(PocketTtsLanguage language, const std::optional<fs::path>& directory,
                      PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                      const ProgressHandler& progressHandler = {}, const CancellationToken& cancel = {});
fs::path ensureMimiEncoder(const std::optional<fs::path>& directory, const CancellationToken& cancel = {});
// None when the pack's own encoder cannot be had (the caller then reprojects
// the shared one); throws only cancellation.
std::optional<fs::path> ensurePackMimiEncoder(PocketTtsLanguage language, const std::optional<fs::path>& directory,
                                              const CancellationToken& cancel = {});
PocketTtsVoiceData ensureVoice(const std::string& voice, PocketTtsLanguage language, const fs::path& languageRoot,
                               const CancellationToken& cancel = {});

bool shouldSkipAsset(const std::string& path, const std::set<std::string>& required);

// The files a cached pack must hold besides its required items.
const std::set<std::string>& constantsFiles();

}  // namespace zov::speech::PocketTtsResourceDownloader
