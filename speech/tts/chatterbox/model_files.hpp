#pragma once
// Putting a Chatterbox model set on disk and into memory, for both members:
// the presence test, the hub download, the direct fetch of auxiliary files,
// the CPU-and-GPU bundle loads, and the one repair of the auxiliary files.
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/runtime/repository.hpp"

namespace zov::speech::ChatterboxModelFiles {

namespace fs = std::filesystem;

struct SetFiles {
    Repo repo;
    std::string label;            // "chatterbox" or "chatterbox-nano", in fetch descriptions
    std::string downloadName;     // "Chatterbox Multilingual" or "Chatterbox Nano", in the download line
    std::string cachedName;       // "Chatterbox" or "Chatterbox Nano", in the found-in-cache line
    std::vector<std::string> bundles;
    std::vector<std::string> auxFiles;
    std::optional<std::string> variant;
};

// "Models" under the synthesis cache root, created when missing.
fs::path defaultCacheRoot();

// Makes sure every bundle and auxiliary file is under root/folder (hub
// download, then the missing auxiliary files); returns the repository folder.
fs::path ensurePresent(const SetFiles& files, const std::optional<fs::path>& directory,
                       const ProgressHandler& progressHandler, const AppLogger& logger,
                       const CancellationToken& cancel);

// Fetches each missing auxiliary file with one plain GET, written atomically.
void ensureAuxAssets(const SetFiles& files, const fs::path& repoDir, const AppLogger& logger,
                     const CancellationToken& cancel);

// One bundle with CPU and GPU compute units.
platform::coreml::MLModel loadBundle(const fs::path& repoDir, const std::string& name);

// Runs `loadAux`; on failure (not offline, not cancelled) deletes the
// auxiliary files, fetches them again and runs it once more.
void loadAuxWithRepair(const SetFiles& files, const fs::path& repoDir, const std::function<void()>& loadAux,
                       const AppLogger& logger, const CancellationToken& cancel);

}  // namespace zov::speech::ChatterboxModelFiles
