#pragma once
// Model folders for the Chatterbox tests: stand-in bundles (tests/plugins),
// embedding tables in the stand-ins' column layout (half floats), a voice,
// and hand-made tokenizer files with known ids.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech/runtime/model_catalogue.hpp"
#include "tests/plugins/chatterbox_bundles.hpp"
#include "tests/plugins/tts_tones.hpp"
#include "tests/speech/tts/chatterbox/safetensors_bytes.hpp"
#include "tests/speech/tts/pockettts/safetensors_writer.hpp"

namespace zov::test::chatterbox {

namespace cb = zov::testing::chatterbox;
namespace fs = std::filesystem;

// Points the model layer at the stand-in executors. Plugins load once, at the
// first model load of the process, so this is set when the program starts.
inline void usePlugins() {
    ::setenv("ZOV_COREML_PLUGINS", ZOV_BINARY_DIR "/plugins/libzov_plugin_chatterbox_executors.so", 1);
}
inline const bool kPluginsNamed = (usePlugins(), true);

// A table of `rows` x `cols` half floats with each row's id in digits and one marker column set.
inline std::string markedTable(std::int64_t rows, std::int64_t cols, int marker, bool digits = true) {
    std::vector<float> v(std::size_t(rows * cols), 0.0f);
    for (std::int64_t r = 0; r < rows; ++r) {
        float* row = v.data() + r * cols;
        if (digits) zov::testing::tts_tone::writeDigits(row, r, cb::kDigits);
        if (marker >= 0) row[marker] = 1.0f;
    }
    return f16Bytes(v);
}

struct VoiceSpec {
    std::int64_t condRows = 34;
    std::int64_t promptTokens = 10;
    std::int64_t promptFrames = 20;
    float tag = 0.5f;
    float level = 0.25f;
};

inline std::string voiceBytes(const VoiceSpec& v, std::int64_t width) {
    std::vector<float> cond(std::size_t(v.condRows * width), 0.0f);
    for (std::int64_t r = 0; r < v.condRows; ++r) cond[std::size_t(r * width + cb::kVoiceCol)] = v.tag;
    std::vector<float> feat(std::size_t(v.promptFrames * 80), 0.125f);
    std::vector<std::int32_t> tokens(std::size_t(v.promptTokens));
    for (std::size_t i = 0; i < tokens.size(); ++i) tokens[i] = std::int32_t(100 + i);
    std::vector<float> embedding(192, 0.0f);
    embedding[0] = v.level;
    SafetensorsWriter w;
    w.add("t3_cond_emb", "F16", {1, v.condRows, width}, f16Bytes(cond))
        .add("prompt_feat", "F16", {1, v.promptFrames, 80}, f16Bytes(feat))
        .add("prompt_token", "I32", {1, v.promptTokens}, i32Bytes(tokens))
        .add("embedding", "F16", {1, 192}, f16Bytes(embedding));
    return w.bytes();
}

// Multilingual tables (built once per process: about 24 MB).
inline const std::string& multilingualTables() {
    static const std::string bytes = [] {
        SafetensorsWriter w;
        w.add("text_emb", "F16", {2454, 1024}, markedTable(2454, 1024, cb::kTextCol))
            .add("speech_emb", "F16", {8194, 1024}, markedTable(8194, 1024, cb::kSpeechCol))
            .add("text_pos_emb", "F16", {256, 1024}, markedTable(256, 1024, cb::kTextPosCol, false))
            .add("speech_pos_emb", "F16", {1024, 1024}, markedTable(1024, 1024, -1, false));
        return w.bytes();
    }();
    return bytes;
}

// Ids of the hand-made multilingual tokenizer.
namespace ids {
inline constexpr std::int64_t unk = 1, space = 2, en = 3, hello = 10, world = 11, dot = 12, a = 13;
}

inline std::string multilingualTokenizer(std::int64_t extraId = -1) {
    nlohmann::json vocab = {{"[UNK]", ids::unk}, {"h", 20}, {"e", 21}, {"l", 22}, {"o", 23}, {"w", 24}, {"r", 25},
                            {"d", 26}, {"he", 27}, {"ll", 28}, {"hell", 29}, {"hello", ids::hello}, {"wo", 30},
                            {"wor", 31}, {"worl", 32}, {"world", ids::world}, {".", ids::dot}, {"a", ids::a}};
    if (extraId >= 0) vocab["x"] = extraId;
    const nlohmann::json doc = {
        {"model",
         {{"vocab", vocab},
          {"merges", {"h e", "l l", "he ll", "hell o", "w o", "wo r", "wor l", "worl d"}}}},
        {"added_tokens", {{{"content", "[SPACE]"}, {"id", ids::space}}, {{"content", "[en]"}, {"id", ids::en}}}}};
    return doc.dump();
}

// The multilingual text ids of "Hello world" in English, start and stop included.
inline std::vector<std::int64_t> helloWorldTextIds() { return {255, ids::en, ids::hello, ids::space, ids::world, ids::dot, 0}; }

struct MultilingualFiles {
    std::map<std::string, std::string> decodeKnobs;
    std::map<std::string, std::string> prefillKnobs;
    VoiceSpec voice;
    std::int64_t extraVocabId = -1;

    // Every file by its path in the repository.
    std::map<std::string, std::string> aux() const {
        namespace N = speech::ModelNames::Chatterbox;
        return {{N::tablesFile, multilingualTables()},
                {N::defaultVoiceFile, voiceBytes(voice, 1024)},
                {N::tokenizerFile, multilingualTokenizer(extraVocabId)}};
    }
    std::map<std::string, std::string> bundles() const {
        namespace N = speech::ModelNames::Chatterbox;
        const auto shape = cb::LmShape::multilingual();
        return {{N::prefillFile, cb::prefillMetadata(shape, prefillKnobs)},
                {N::decodeFile, cb::decodeMetadata(shape, decodeKnobs)},
                {N::flowFile, cb::flowMetadata(500, 1000)},
                {N::vocoderFile, cb::vocoderMetadata(1000)}};
    }
};

inline void writeFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// A bundle folder as a hub serves it: coremldata.bin and metadata.json.
inline void writeBundle(const fs::path& folder, const std::string& metadata) {
    writeFile(folder / "coremldata.bin", "stand-in");
    writeFile(folder / "metadata.json", metadata);
}

inline void fillFolder(const fs::path& repoDir, const std::map<std::string, std::string>& bundles,
                       const std::map<std::string, std::string>& aux) {
    for (const auto& [name, meta] : bundles) writeBundle(repoDir / name, meta);
    for (const auto& [name, bytes] : aux) writeFile(repoDir / name, bytes);
}

// The tone heard in each speech token's 40 ms (its middle 20 ms).
inline std::vector<zov::testing::tts_tone::Detected> tonesOf(const std::vector<float>& samples) {
    std::vector<zov::testing::tts_tone::Detected> out;
    for (std::size_t at = 0; at + 960 <= samples.size(); at += 960)
        out.push_back(zov::testing::tts_tone::detect(samples.data() + at + 240, 480));
    return out;
}

}  // namespace zov::test::chatterbox

namespace zov::test::chatterbox {

// Nano: ids of the hand-made byte-level tokenizer.
namespace nano_ids {
inline constexpr std::int64_t hello = 40000, world = 40001, dot = 40002, a = 40010, A = 40011, eot = 50275;
}

// Nano tables (about 87 MB), written once per process and linked into folders.
inline const fs::path& nanoTablesFile() {
    static const fs::path path = [] {
        SafetensorsWriter w;
        w.add("text_emb", "F16", {50276, 768}, markedTable(50276, 768, cb::kTextCol))
            .add("speech_emb", "F16", {6563, 768}, markedTable(6563, 768, cb::kSpeechCol));
        const fs::path p = fs::temp_directory_path() / ("zov-chatterbox-nano-tables-" + std::to_string(::getpid())) /
                           "tables.safetensors";
        writeFile(p, w.bytes());
        std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("zov-chatterbox-nano-tables-" + std::to_string(::getpid()))); });
        return p;
    }();
    return path;
}

struct NanoFiles {
    std::map<std::string, std::string> decodeKnobs;
    std::map<std::string, std::string> prefillKnobs;
    VoiceSpec voice{10, 10, 20, 0.5f, 0.25f};
    std::string vocab = nlohmann::json{{"H", 1}, {"e", 2}, {"l", 3}, {"o", 4}, {"\u0120", 5}, {"w", 6}, {"r", 7},
                                       {"d", 8}, {"Hello", nano_ids::hello}, {"\u0120world", nano_ids::world},
                                       {".", nano_ids::dot}, {"a", nano_ids::a}, {"A", nano_ids::A}}
                            .dump();

    // The aux files but the tables (linked separately).
    std::map<std::string, std::string> smallAux() const {
        namespace N = speech::ModelNames::ChatterboxNano;
        return {{N::defaultVoiceFile, voiceBytes(voice, 768)},
                {N::vocabFile, vocab},
                {N::mergesFile, "#version: 0.2\nH e\nl l\nHe ll\nHell o\n\u0120 w\no r\n\u0120w or\nl d\n\u0120wor ld\n"},
                {N::addedTokensFile, R"({"<|endoftext|>":50275})"}};
    }
    std::map<std::string, std::string> bundles(bool extended) const {
        namespace N = speech::ModelNames::ChatterboxNano;
        const auto shape = cb::LmShape::nano();
        const std::int64_t n = extended ? 1000 : 500;
        return {{N::prefillFile, cb::prefillMetadata(shape, prefillKnobs)},
                {N::decodeFile, cb::decodeMetadata(shape, decodeKnobs)},
                {extended ? N::flowFileExtended : N::flowFile, cb::flowMetadata(n, 2 * n)},
                {extended ? N::vocoderFileExtended : N::vocoderFile, cb::vocoderMetadata(2 * n)}};
    }
    void fill(const fs::path& repoDir, bool extended) const {
        fillFolder(repoDir, bundles(extended), smallAux());
        const fs::path tables = repoDir / speech::ModelNames::ChatterboxNano::tablesFile;
        fs::create_directories(tables.parent_path());
        fs::remove(tables);
        fs::create_symlink(nanoTablesFile(), tables);
    }
};

}  // namespace zov::test::chatterbox
