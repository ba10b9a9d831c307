#pragma once
// Shared set-up of the multilingual recogniser tests: the stand-in executor
// plugin, a variant folder per test, and the tone script most tests decode.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "speech/asr/multilingual/streaming_manager.hpp"
#include "tests/plugins/multilingual_tone_bundles.hpp"
#include "tests/speech/asr/streaming/fixtures.hpp"

namespace zov::speech::testing {

inline void useMultilingualExecutors() {
    static const bool done = (addExecutorPlugin("multilingual_tone_executors"), true);
    (void)done;
}
inline const bool multilingualExecutorsNamed = (useMultilingualExecutors(), true);

inline constexpr int kChunkFrames = 14;  // 1120 ms chunks of 80 ms frames
inline constexpr int kChunkSamples = 17920;
inline constexpr int kTag = 30;  // the tone of the language tag

// Three whole chunks and six frames more: the tag, then tone ids 5 ... 12.
// Tones sit on chunk edges, so what a chunk carries to the next matters.
struct Script {
    std::vector<std::optional<int>> frames;
    std::vector<int> tones;       // tone ids of the words, in order
    std::vector<int> wordFrames;  // their 80 ms frames
};
inline Script defaultScript() {
    Script s;
    s.frames.resize(48);
    s.frames[1] = kTag;
    const std::vector<std::pair<int, int>> words{{3, 5}, {4, 6}, {13, 7}, {14, 8}, {20, 9}, {27, 10}, {30, 11}, {45, 12}};
    for (auto [frame, id] : words) {
        s.frames[static_cast<size_t>(frame)] = id;
        s.tones.push_back(id);
        s.wordFrames.push_back(frame);
    }
    return s;
}

// The text of tone ids in a piece set: "w", "m" or "d" words.
inline std::string wordsIn(char set, const std::vector<int>& tones) {
    std::string s;
    for (int id : tones) s += (s.empty() ? "" : " ") + std::string(1, set) + std::to_string(id);
    return s;
}

// Predictions the stand-ins answered so far for the models of one bundle
// ("encoder", "joint", ...) of a folder, warm-ups included.
inline long long callsOf(const fs::path& folder, const std::string& stem) {
    using Calls = long long (*)(const char*);
    static const Calls calls = [] {
        void* handle = dlopen(ZOV_BINARY_DIR "/plugins/libzov_plugin_multilingual_tone_executors.so", RTLD_NOW | RTLD_NOLOAD);
        return handle ? reinterpret_cast<Calls>(dlsym(handle, "zov_multilingual_tone_calls")) : nullptr;
    }();
    if (!calls) ADD_FAILURE() << "the multilingual stand-ins are not loaded";
    return calls ? calls((folder / (stem + ".mlmodelc")).c_str()) : 0;
}

// Pieces ▁ku ber net es (ids 40 ... 43) whose logits every joint puts three
// below those of tokens 1 ... 4: a vocabulary term "Kubernetes" flips them.
inline void nearMisses(tone::MultilingualBundleSet& s) {
    s.vocabulary[40] = "\xE2\x96\x81ku";
    s.vocabulary[41] = "ber";
    s.vocabulary[42] = "net";
    s.vocabulary[43] = "es";
    for (auto stem : {"joint", "decoder_joint", "decoder_joint_noencproj", "joint_noencproj_batched"})
        s.knobs[stem]["near_miss"] = "1:40,2:41,3:42,4:43";
}

struct MultilingualFixture {
    TempDir dir;
    tone::MultilingualBundleSet set;
    StreamingNemotronMultilingualAsrManager manager;

    explicit MultilingualFixture(const std::function<void(tone::MultilingualBundleSet&)>& adjust = {}) {
        if (adjust) adjust(set);
        tone::writeMultilingualVariant(dir.path(), set);
    }
    void load() { manager.loadModels(dir.path()); }
    long long calls(const std::string& stem) const { return callsOf(dir.path(), stem); }
};

}  // namespace zov::speech::testing
