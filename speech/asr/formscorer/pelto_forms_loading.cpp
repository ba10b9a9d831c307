// Loading the form-option scorer from the hub or from a local bundle or package.
#include <set>

#include "platform/base/util.hpp"
#include "platform/text/text.hpp"
#include "speech/asr/formscorer/pelto_forms.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_configuration.hpp"
#include "speech/runtime/model_hub.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
namespace coreml = platform::coreml;

namespace {

// Copies `from` to `to` with every link replaced by what it points to; a link
// back into a directory on the current path is refused.
void copyResolvingLinks(const fs::path& from, const fs::path& to, std::set<std::string> ancestors) {
    const fs::path resolved = fs::canonical(from);
    if (!fs::is_directory(resolved)) {
        fs::copy_file(resolved, to);
        return;
    }
    if (!ancestors.insert(resolved.string()).second)
        throw PeltoFormsError::invalidModel("Package contains a symbolic-link cycle");
    fs::create_directory(to);
    for (const auto& child : fs::directory_iterator(resolved))
        copyResolvingLinks(child.path(), to / child.path().filename(), ancestors);
}

}  // namespace

PeltoFormsPackage PeltoFormsPackage::prepare(const fs::path& package) {
    const fs::path resolved = fs::canonical(package);
    std::error_code ec;
    fs::recursive_directory_iterator walk(resolved, ec);
    if (ec) return {resolved, std::nullopt};
    bool hasLink = false;
    for (const auto& entry : walk) {
        if (entry.is_symlink()) {  // a failure to read the flag throws
            hasLink = true;
            break;
        }
    }
    if (!hasLink) return {resolved, std::nullopt};
    const fs::path root = fs::temp_directory_path() / uuidString();
    const fs::path destination = root / package.filename();
    fs::create_directories(root);
    try {
        copyResolvingLinks(resolved, destination, {});
    } catch (...) {
        fs::remove_all(root, ec);
        throw;
    }
    return {destination, root};
}

PeltoFormsManager PeltoFormsManager::load(const std::optional<fs::path>& cacheDirectory,
                                          coreml::MLComputeUnits computeUnits, const ProgressHandler& progressHandler,
                                          const CancellationToken& cancel) {
    const fs::path directory = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    const std::string name = ModelNames::PeltoForms::modelFile;
    auto models = ModelHub::loadModels(Repo::peltoForms, {name}, directory, computeUnits, std::nullopt,
                                       DownloadConfig::defaultConfig(), progressHandler, cancel);
    auto it = models.find(name);
    if (it == models.end() || !it->second) throw PeltoFormsError::invalidModel("Downloaded model is missing " + name);
    return PeltoFormsManager(it->second);
}

PeltoFormsManager PeltoFormsManager::load(const std::string& from, coreml::MLComputeUnits computeUnits) {
    // A plain path, or a URL whose scheme is "file".
    std::string path = from;
    const auto colon = path.find(':');
    const auto slash = path.find('/');
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
        if (text::toLower(path.substr(0, colon)) != "file")
            throw PeltoFormsError::invalidModel("A local file URL is required");
        path.erase(0, colon + 1);
        if (path.rfind("//", 0) == 0) path.erase(0, path.find('/', 2) == std::string::npos ? path.size() : path.find('/', 2));
    }
    const fs::path url(path);
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    const std::string extension = url.extension().string();
    if (extension == ".mlpackage") {
        const auto package = PeltoFormsPackage::prepare(url);
        coreml::MLCompiledModel compiled;
        try {
            compiled = coreml::MLModel::compileModel(package.url);
        } catch (...) {
            std::error_code ec;
            if (package.temporaryDirectory) fs::remove_all(*package.temporaryDirectory, ec);
            throw;
        }
        std::error_code ec;
        if (package.temporaryDirectory) fs::remove_all(*package.temporaryDirectory, ec);
        return PeltoFormsManager(coreml::MLModel::load(std::move(compiled), configuration));
    }
    if (extension == ".mlmodelc") return PeltoFormsManager(coreml::MLModel::load(url, configuration));
    throw PeltoFormsError::invalidModel("Expected a .mlpackage or .mlmodelc URL");
}

}  // namespace zov::speech
