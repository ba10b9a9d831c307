#pragma once
// Model folders for the NeuTTS-2E tests: the stand-in bundles (tests/plugins),
// a hand-made byte-level "tokenizer.json" with known ids, and speaker samples.
//
// Tokenizer ids: printable ASCII bytes keep their byte value as id, the space
// symbol U+0120 is 32, U+010A (line feed) 10; merges build "Hello" (259) and
// " there" (264); the markers are added tokens from 300, "<|speech_0|>" 1000.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech/runtime/model_catalogue.hpp"
#include "tests/plugins/neutts_bundles.hpp"
#include "tests/plugins/tts_tones.hpp"

namespace zov::test::neutts {

namespace nt = zov::testing::neutts;
namespace fs = std::filesystem;

// Points the model layer at the stand-in executors. Plugins load once, at the
// first model load of the process, so this is set when the program starts.
inline void usePlugins() {
    ::setenv("ZOV_COREML_PLUGINS", ZOV_BINARY_DIR "/plugins/libzov_plugin_neutts_executors.so", 1);
}
inline const bool kPluginsNamed = (usePlugins(), true);

inline constexpr nt::Ids kIds{1000, 300, 301, 302, 303};
inline constexpr std::int64_t kVocab = 1000 + 65536;
inline constexpr std::int64_t kHappy = 313;
namespace ids {
inline constexpr std::int64_t space = 32, hello = 259, there = 264;
}

struct TokenizerOptions {
    bool happy = true;
    bool merges = true;
};

inline nlohmann::json tokenizerDoc(const TokenizerOptions& o = {}) {
    nlohmann::json vocab = nlohmann::json::object();
    for (int b = 33; b <= 126; ++b) vocab[std::string(1, char(b))] = b;
    vocab["\u0120"] = ids::space;
    vocab["\u010A"] = 10;
    const char* pieces[] = {"He", "ll", "Hell", "Hello", "\u0120t", "he", "\u0120the", "re", "\u0120there"};
    for (int i = 0; i < 9; ++i) vocab[pieces[i]] = 256 + i;
    nlohmann::json added = nlohmann::json::array();
    const auto add = [&](const std::string& content, std::int64_t id) {
        added.push_back({{"id", id}, {"content", content}, {"special", true}});
    };
    add("<|TEXT_PROMPT_START|>", kIds.textStart);
    add("<|TEXT_PROMPT_END|>", kIds.textEnd);
    add("<|SPEECH_GENERATION_START|>", kIds.generationStart);
    add("<|SPEECH_GENERATION_END|>", kIds.end);
    const char* emotions[] = {"ANGRY", "DISGUSTED", "FEARFUL", "HAPPY", "SAD", "SURPRISED"};
    for (int i = 0; i < 6; ++i)
        if (o.happy || std::string(emotions[i]) != "HAPPY") add(std::string("<|") + emotions[i] + "|>", 310 + i);
    add("<|speech_0|>", kIds.speech0);
    nlohmann::json model = {{"type", "BPE"}, {"vocab", vocab}};
    if (o.merges)
        model["merges"] = {"H e", "l l", "He ll", "Hell o", "\u0120 t", "h e", "\u0120t he", "r e", "\u0120the re"};
    return {{"version", "1.0"}, {"added_tokens", added}, {"model", model}};
}

struct Sample {
    std::vector<std::int64_t> codes;
    std::string text;
};
inline std::map<std::string, Sample> samples() {
    return {{"emily", {{11, 22, 33}, "Hi."}},
            {"paul", {{44, 55}, "Yes."}},
            {"sophie", {{66}, "Oh."}},
            {"steven", {{77, 88}, "So."}}};
}
inline std::string sampleJson(const Sample& s) { return nlohmann::json{{"codes", s.codes}, {"text", s.text}}.dump(); }

struct Files {
    std::map<std::string, std::string> prefillKnobs, decodeKnobs;
    TokenizerOptions tokenizer;

    std::map<std::string, std::string> bundles() const {
        namespace N = speech::ModelNames::NeuTts;
        return {{N::prefillFile, nt::prefillMetadata(kIds, kVocab, prefillKnobs)},
                {N::decodeFile, nt::decodeMetadata(kIds, kVocab, decodeKnobs)},
                {N::codecFile, nt::codecMetadata()}};
    }
    std::map<std::string, std::string> aux() const {
        std::map<std::string, std::string> out{{"tokenizer.json", tokenizerDoc(tokenizer).dump()}};
        for (const auto& [name, s] : samples()) out["samples/" + name + ".json"] = sampleJson(s);
        return out;
    }
};

inline void writeFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

inline void fill(const fs::path& repoDir, const Files& files) {
    for (const auto& [name, meta] : files.bundles()) {
        writeFile(repoDir / name / "coremldata.bin", "stand-in");
        writeFile(repoDir / name / "metadata.json", meta);
    }
    for (const auto& [name, bytes] : files.aux()) writeFile(repoDir / name, bytes);
}

// The tone of each code's 480 samples.
inline std::vector<int> tonesOf(const std::vector<float>& samples) {
    std::vector<int> out;
    for (std::size_t at = 0; at + 480 <= samples.size(); at += 480)
        out.push_back(zov::testing::tts_tone::detect(samples.data() + at, 480).tone);
    return out;
}

// The tones the stand-in speaks for the text ids between the markers and a voice, `count` codes.
inline std::vector<int> expectedTones(const std::vector<std::int64_t>& text, std::int64_t voice, std::int64_t count) {
    std::vector<int> out;
    for (std::int64_t j = 0; j < count; ++j) out.push_back(zov::testing::tts_tone::toneOf(nt::codeAt(text, voice, j)));
    return out;
}

}  // namespace zov::test::neutts
