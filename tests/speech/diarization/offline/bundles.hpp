#pragma once
// In-process stand-in models for the offline stages: a bundle folder with the
// given description and an executor registered under its key for the test.
#include <filesystem>
#include <string>

#include "platform/base/util.hpp"
#include "platform/coreml/executor.hpp"

namespace zov::test {

class ScopedBundle {
public:
    ScopedBundle(const std::filesystem::path& folder, const std::string& key, const std::string& metadataWithoutKey,
                 platform::coreml::MLExecutorFactory factory)
        : key_(key), folder_(folder) {
        std::filesystem::create_directories(folder);
        atomicWriteFile(folder / "coremldata.bin", "x");
        atomicWriteFile(folder / "metadata.json", "{\"executor\": \"" + key + "\", " + metadataWithoutKey.substr(1));
        platform::coreml::registerExecutor(key, "*", std::move(factory));
    }
    ~ScopedBundle() { platform::coreml::unregisterExecutor(key_, "*"); }
    ScopedBundle(const ScopedBundle&) = delete;
    ScopedBundle& operator=(const ScopedBundle&) = delete;

    platform::coreml::MLModel load() const { return platform::coreml::MLModel::load(folder_); }

private:
    std::string key_;
    std::filesystem::path folder_;
};

}  // namespace zov::test
