#pragma once
// Supertonic-3 model folders made by the tests: the stand-in networks
// (registered in this process), "tts.json", a character table covering the
// test texts and two voices, written to a local folder or published on the
// loopback hub.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/text/text.hpp"
#include "speech/runtime/repository.hpp"
#include "speech/tts/supertonic3/constants.hpp"
#include "speech/tts/supertonic3/text.hpp"
#include "tests/plugins/supertonic3_stand_ins.hpp"
#include "tests/speech/audio/fixtures.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::test::supertonic3 {

namespace fs = std::filesystem;
namespace s3 = zov::testing::supertonic3;
using Variants = std::map<std::string, std::string>;

inline void registerStandIns() {
    static const bool once = [] {
        s3::registerExecutors([](const std::string& key, platform::coreml::MLExecutorFactory factory) {
            platform::coreml::registerExecutor(key, "*", std::move(factory));
        });
        return true;
    }();
    (void)once;
}

// Two voices: the style level sounds as the id tone's amplitude, the pace
// stretches the predicted duration.
struct TestVoice {
    std::string name;
    float level;
    float pace;
};
inline const TestVoice kF1{"F1", 0.2f, 1.5f};
inline const TestVoice kM1{"M1", 0.35f, 2.0f};

// Character ids 1 to 113 for every scalar below U+3100 (Latin, Hangul jamo, kana).
inline const std::vector<std::int64_t>& indexer() {
    static const std::vector<std::int64_t> table = [] {
        std::vector<std::int64_t> t(0x3100);
        for (std::size_t v = 0; v < t.size(); ++v) t[v] = std::int64_t((v * 7) % 113 + 1);
        return t;
    }();
    return table;
}
inline std::string indexerJson() { return nlohmann::json(indexer()).dump(); }

inline std::string ttsJson() {
    return R"({"ae":{"sample_rate":44100,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})";
}

inline void writeText(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// Every file of the repository by its path: all networks (with their variants), the two JSON files, the two voices.
inline std::map<std::string, std::string> repositoryFiles(const Variants& variants = {}) {
    std::map<std::string, std::string> files;
    for (const auto& f : s3::allNetworkFiles()) {
        const auto it = variants.find(f);
        files[f] = s3::metadata(f, it == variants.end() ? "" : it->second);
    }
    files["tts.json"] = ttsJson();
    files["unicode_indexer.json"] = indexerJson();
    for (const auto& v : {kF1, kM1}) files["voice_styles/" + v.name + ".json"] = s3::voiceStyleJson(v.level, v.pace);
    return files;
}

inline bool isBundle(const std::string& path) { return path.size() > 9 && path.substr(path.size() - 9) == ".mlmodelc"; }

// The repository folder root/"supertonic-3".
inline fs::path writeFolder(const fs::path& root, const Variants& variants = {}) {
    const fs::path folder = root / "supertonic-3";
    for (const auto& [path, content] : repositoryFiles(variants)) {
        if (isBundle(path)) s3::writeBundle(folder / path, content);
        else writeText(folder / path, content);
    }
    return folder;
}

inline void publish(TestHub& hub, const Variants& variants = {}) {
    const std::string repo = speech::Repo(speech::Repo::supertonic3).remotePath();
    for (const auto& [path, content] : repositoryFiles(variants)) {
        if (isBundle(path)) hub.addBundle(repo, path, content, 64);
        else hub.addFile(repo, path, content, false);
    }
}

// The ids the encoder gives a chunk (masked-in part only).
inline std::vector<std::int64_t> idsOf(const std::string& chunk, const std::string& lang) {
    const speech::Supertonic3UnicodeProcessor processor(indexer());
    const auto encoded = processor.encode({chunk}, {lang});
    const auto n = std::size_t(std::count(encoded.mask[0][0].begin(), encoded.mask[0][0].end(), 1.0f));
    return {encoded.ids[0].begin(), encoded.ids[0].begin() + std::ptrdiff_t(n)};
}

// The duration the stand-in predicts for a chunk at a speed, as the synthesizer adjusts it.
inline float durationOf(const std::string& chunk, const std::string& lang, const TestVoice& voice, float speed = 1.0f) {
    const auto n = double(idsOf(chunk, lang).size());
    const float predicted = float(s3::kSecondsPerCharacter * n * double(voice.pace));
    return std::max(predicted / std::max(speed, 0.05f), 0.05f);
}

inline std::size_t samplesOf(float duration) { return std::size_t(std::int64_t(duration * 44100.0f)); }

// Checks the whole frames of one chunk's audio: covered ids in order, step count, voice level.
inline void expectChunk(const std::vector<float>& samples, std::size_t from, const std::string& chunk,
                        const std::string& lang, const TestVoice& voice, int steps, float speed = 1.0f) {
    const float duration = durationOf(chunk, lang, voice, speed);
    const auto ids = idsOf(chunk, lang);
    const std::int64_t N = s3::latentFrames(duration), n = std::int64_t(ids.size());
    const auto frames = s3::decode(samples, from, from + samplesOf(duration));
    ASSERT_EQ(std::int64_t(frames.size()), std::int64_t(samplesOf(duration)) / s3::kFrameSamples) << chunk;
    for (std::size_t t = 0; t < frames.size(); ++t) {
        ASSERT_EQ(frames[t].id, s3::idTone(double(ids[std::size_t(s3::coveredCharacter(std::int64_t(t), N, n))])))
            << chunk << " frame " << t;
        ASSERT_EQ(frames[t].counter, steps) << chunk << " frame " << t;
        ASSERT_NEAR(frames[t].level, voice.level, 2e-3) << chunk << " frame " << t;
    }
}

// The kind (and description) of the Supertonic3 error `fn` throws.
inline speech::Supertonic3Error::Kind errorOf(const std::function<void()>& fn, std::string* text = nullptr) {
    try {
        fn();
    } catch (const speech::Supertonic3Error& e) {
        if (text) *text = e.what();
        return e.kind();
    }
    ADD_FAILURE() << "no Supertonic3 error";
    return speech::Supertonic3Error::Kind::emptyText;
}

}  // namespace zov::test::supertonic3
