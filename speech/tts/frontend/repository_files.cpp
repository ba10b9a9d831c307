#include "speech/tts/frontend/repository_files.hpp"

#include "platform/base/util.hpp"
#include "speech/runtime/asset_downloader.hpp"
#include "speech/runtime/hub_client.hpp"
#include "speech/runtime/model_hub.hpp"
#include "speech/tts/frontend/tts_shared.hpp"

namespace zov::speech::TtsRepositoryFiles {

namespace fs = std::filesystem;

fs::path defaultModelsRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!fs::exists(root)) fs::create_directories(root);
    return root;
}

void fetchMissing(const Repo& repo, const fs::path& repoDir, const std::vector<std::string>& files,
                  const std::string& label, const AppLogger& logger, const CancellationToken& cancel) {
    for (const auto& file : files) {
        const fs::path target = repoDir / file;
        if (fs::exists(target)) continue;
        fs::create_directories(target.parent_path());
        const std::string url = ModelRegistry::resolveModel(repo.remotePath(), file, "main");
        // fetchData logs "Fetching <description> from <url>" at debug.
        const std::string body = AssetDownloader::fetchData(url, label + " " + file, ModelHub::session(), logger, cancel);
        atomicWriteFile(target, body);
    }
}

}  // namespace zov::speech::TtsRepositoryFiles
