#pragma once
// What the synthesis families share about their hub repositories on disk: the
// default models root and the direct fetch of single files a repository
// download did not bring.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/runtime/repository.hpp"

namespace zov::speech::TtsRepositoryFiles {

// "Models" under the synthesis cache root, created when missing.
std::filesystem::path defaultModelsRoot();

// Fetches each of `files` missing under `repoDir` from the repository's
// branch "main" with one plain GET (no token, no resume), written atomically.
// `label` + " " + file describes it in logs and errors; the first failure is
// thrown (ModelRegistry::Error for an address that does not parse).
void fetchMissing(const Repo& repo, const std::filesystem::path& repoDir, const std::vector<std::string>& files,
                  const std::string& label, const AppLogger& logger, const CancellationToken& cancel);

}  // namespace zov::speech::TtsRepositoryFiles
