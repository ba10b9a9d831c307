#pragma once
// LuxTTS fixtures made by the tests: raw-DEFLATE lexicons and auxiliary
// tables, the stand-in networks (registered in this process) written to a
// models root or published on the loopback hub, a token table covering the
// G2P's symbols, and the spoken prompts.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/text/text.hpp"
#include "speech/runtime/repository.hpp"
#include "speech/tts/luxtts/errors.hpp"
#include "tests/plugins/luxtts_stand_ins.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::test::luxtts {

namespace fs = std::filesystem;
namespace lx = zov::testing::luxtts;
using Json = nlohmann::json;

inline void registerStandIns() {
    static const bool once = [] {
        lx::registerExecutors([](const std::string& key, platform::coreml::MLExecutorFactory factory) {
            platform::coreml::registerExecutor(key, "*", std::move(factory));
        });
        return true;
    }();
    (void)once;
}

inline std::string deflateRaw(const std::string& data) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(compressBound(uLong(data.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

inline void writeFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// One symbol a line: "_" 0, " " 1, the seven pause marks, then the IPA the
// lexicons and letter names use.
inline std::string tokensText() {
    static const char* const symbols[] = {
        "_", " ", ",", ".", ";", ":", "!", "?", "-", "\u02C8", "\u02CC", "\u02D0", "a", "b", "d", "e", "f", "h", "i",
        "j", "k", "l", "m", "n", "o", "p", "s", "t", "u", "v", "w", "z", "\u00E6", "\u00F0", "\u014B", "\u0251",
        "\u0254", "\u0259", "\u025A", "\u025B", "\u025C", "\u0261", "\u026A", "\u0279", "\u027E", "\u0283", "\u028A",
        "\u028C", "\u0292", "\u03B8", "\u0250", "\u1D7B", "\u0252", "\u0289", "r", "g", "x", "\u0294", "c", "q"};
    std::string out;
    int id = 0;
    for (const char* s : symbols) out += std::string(s) + "\t" + std::to_string(id++) + "\n";
    return out;
}

// The variant's bundles, the vocoders, tokens.txt and config.json below `folder`.
inline void writeModels(const fs::path& folder, const std::string& variant = "gpu",
                        const Json& encoderKnobs = Json::object(), const Json& decoderKnobs = Json::object()) {
    for (const auto& [path, meta] : lx::bundles(variant, encoderKnobs, decoderKnobs)) lx::writeBundle(folder / path, meta);
    writeFile(folder / "tokens.txt", tokensText());
    writeFile(folder / "config.json", "{\"model\": \"stand-in\"}");
}

// Both builds, the vocoders and the two text files in "PexlaInference/luxtts-coreml".
inline void publish(TestHub& hub, const Json& decoderKnobs = Json::object(),
                    const std::string& tokens = tokensText()) {
    const std::string repo = speech::Repo(speech::Repo::luxtts).remotePath();
    for (const std::string variant : {"gpu", "ane"})
        for (const auto& [path, meta] : lx::bundles(variant, Json::object(), decoderKnobs)) hub.addBundle(repo, path, meta);
    hub.addFile(repo, "tokens.txt", tokens, false);
    hub.addFile(repo, "config.json", "{\"model\": \"stand-in\"}", false);
}

// The kind and description of the LuxTTS error `fn` throws.
inline speech::LuxTtsError::Kind errorOf(const std::function<void()>& fn, std::string* text = nullptr) {
    try {
        fn();
    } catch (const speech::LuxTtsError& e) {
        if (text) *text = e.what();
        return e.kind();
    }
    ADD_FAILURE() << "no LuxTTS error";
    return speech::LuxTtsError::Kind::notInitialized;
}

// The frame values a pass sounds for the kept frames: the token at each
// generated frame (id + 1; 0 on the pad slot) on the shared timeline.
inline std::vector<std::int64_t> expectedValues(const std::vector<std::int64_t>& promptIds,
                                                const std::vector<std::int64_t>& textIds, std::int64_t M,
                                                std::int64_t W) {
    std::vector<std::int64_t> all = promptIds;
    all.insert(all.end(), textIds.begin(), textIds.end());
    const std::int64_t N = std::int64_t(all.size()), F = M + W, A = F / N;
    std::vector<std::int64_t> out;
    for (std::int64_t f = M; f < F - 1; ++f) out.push_back(f < N * A ? all[std::size_t(f / A)] + 1 : 0);
    return out;
}

inline std::vector<std::int64_t> valuesOf(const std::vector<lx::Frame>& frames) {
    std::vector<std::int64_t> out;
    for (const auto& f : frames) out.push_back(f.value());
    return out;
}

}  // namespace zov::test::luxtts
