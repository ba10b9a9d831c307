#pragma once
// StyleTTS2 models roots made by the tests: the stage stand-ins (registered
// in this process), the G2P stand-ins and a lexicon cache, written to a local
// folder or published on the loopback hub; espeak-ng gives the pronunciations
// and the reference recordings.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "speech/runtime/repository.hpp"
#include "speech/tts/styletts2/constants.hpp"
#include "tests/plugins/styletts2_stand_ins.hpp"
#include "tests/speech/audio/fixtures.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"
#include "tests/speech/tts/frontend/g2p_fixtures.hpp"
#include "tests/speech/tts/styletts2/g2p_folder.hpp"

namespace zov::test::styletts2 {

namespace fs = std::filesystem;
namespace st = zov::testing::styletts2;
using Json = nlohmann::json;
using Variants = std::map<std::string, std::string>;

inline void registerStandIns() {
    static const bool once = [] {
        st::registerExecutors([](const std::string& key, platform::coreml::MLExecutorFactory factory) {
            platform::coreml::registerExecutor(key, "*", std::move(factory));
        });
        registerG2PStandIns();
        return true;
    }();
    (void)once;
}

inline void writeText(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// The 14 stage bundles in root/"styletts2".
inline void writeStages(const fs::path& root, const Variants& variants = {}) {
    for (const auto& [file, meta] : st::allBundles(variants)) st::writeBundle(root / "styletts2" / file, meta);
}

// espeak-ng's IPA of one word with the diphthongs written as one capital
// letter, as lexicon tokens (one per character); characters outside the
// symbol table are left out.
// Words are read one a line by a single espeak-ng run.
std::vector<std::vector<std::string>> espeakTokens(const std::vector<std::string>& words);

// A lexicon cache of the words (lower-case keys) from espeak-ng, plus the letters A to Z.
inline std::string lexiconFor(std::vector<std::string> words) {
    const std::size_t count = words.size();
    for (char c = 'A'; c <= 'Z'; ++c) words.push_back(std::string(1, c));
    const auto tokens = espeakTokens(words);
    Json lower = Json::object(), cased = Json::object();
    for (std::size_t i = 0; i < words.size(); ++i) (i < count ? lower : cased)[words[i]] = tokens[i];
    return Json{{"lower", lower}, {"caseSensitive", cased}}.dump();
}

// Every file below a folder, published in a hub repository under `prefix`.
inline void publishFolder(TestHub& hub, const std::string& repo, const fs::path& folder, const std::string& prefix) {
    for (const auto& file : treeOf(folder)) hub.addFile(repo, prefix + file, readAll(folder / file));
}

// The stage repository (under its sub-path) and the Kokoro G2P bundles and lexicon.
inline void publish(TestHub& hub, const std::string& lexicon, const WordTable& g2pWords = {},
                    const Variants& variants = {}) {
    const speech::Repo stages = speech::Repo::styletts2, kokoro = speech::Repo::kokoro;
    for (const auto& [file, meta] : st::allBundles(variants))
        hub.addBundle(stages.remotePath(), *stages.subPath() + "/" + file, meta);
    test::TempDir local;
    writeG2PFolder(local.path(), g2pWords);
    publishFolder(hub, kokoro.remotePath(), local.path() / "kokoro", "");
    hub.addFile(kokoro.remotePath(), "us_lexicon_cache.json", lexicon, false);
}

// Expected frames of ids: each id for its frame count, shifted one frame later (the first doubled).
inline std::vector<std::int64_t> expectedFrames(const std::vector<std::int32_t>& ids) {
    std::vector<std::int64_t> frames;
    for (auto id : ids)
        for (std::int64_t i = 0; i < st::framesFor(id); ++i) frames.push_back(id);
    if (!frames.empty()) {
        frames.insert(frames.begin(), frames.front());
        frames.pop_back();
    }
    return frames;
}

inline std::vector<std::int64_t> idsOf(const std::vector<st::DecodedFrame>& frames) {
    std::vector<std::int64_t> out;
    for (const auto& f : frames) out.push_back(f.id);
    return out;
}

// The loudest band of a band-major mel and its mean level, as the reference encoder stand-in finds them.
inline std::pair<int, double> loudestBand(const std::vector<float>& mel, std::int64_t frames) {
    int best = 0;
    double level = -1e30;
    for (int b = 0; b < 80; ++b) {
        double sum = 0;
        for (std::int64_t f = 0; f < frames; ++f) sum += mel[std::size_t(b * frames + f)];
        if (sum / double(frames) > level) level = sum / double(frames), best = b;
    }
    return {best, level};
}

// The kind (and description) of the StyleTTS2 error `fn` throws.
inline speech::StyleTTS2Error::Kind errorOf(const std::function<void()>& fn, std::string* text = nullptr) {
    try {
        fn();
    } catch (const speech::StyleTTS2Error& e) {
        if (text) *text = e.what();
        return e.kind();
    }
    ADD_FAILURE() << "no StyleTTS2 error";
    return speech::StyleTTS2Error::Kind::notInitialized;
}

}  // namespace zov::test::styletts2
