#pragma once
// In-process stand-in models for the offline stages: a bundle folder with the
// given description and an executor registered under its key for the test;
// and the conversation the end-to-end tests diarize.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/util.hpp"
#include "platform/coreml/executor.hpp"
#include "tests/plugins/tone_voices.hpp"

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

// 90 s of three voices: twelve turns with 0.8 s pauses, the seventh turn
// starting 2 s before the sixth ends.
struct Conversation {
    std::vector<voices::Turn> turns;
    double duration = 0;
};
inline Conversation threeVoiceConversation() {
    Conversation c;
    double t = 1.0;
    const int order[] = {0, 1, 2, 0, 2, 1, 0, 1, 2, 1, 0, 2};
    for (int i = 0; i < 12; ++i) {
        const double length = 4.0 + (i % 3) * 1.5;
        c.turns.push_back({order[i], t, t + length});
        t += length + (i == 5 ? -2.0 : 0.8);
    }
    c.duration = t + 1.0;
    return c;
}

}  // namespace zov::test
