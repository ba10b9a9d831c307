#pragma once
// LFM3 stand-ins over tone-coded audio (tone_coding.hpp). The audio encoder
// reads each 80 ms token's tone back from the real log-mel frames it is given:
// "emb" row i holds (tone + 1, or 0 for silence) in column 0 and the running
// token index in column 1; its state "k" counts the real tokens it has seen
// and "conv" its calls, so a missed feed or reset shows. Header-only: tests
// register the executors in-process and write bundles with the helpers here.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/coreml/executor.hpp"
#include "speech/asr/lfm3/mel.hpp"
#include "tests/plugins/tone_coding.hpp"

namespace zov::testing::lfm3 {

namespace cm = zov::platform::coreml;
using nlohmann::json;

inline json arrayFeature(const std::string& name, cm::Shape shape, const std::string& type = "float16") {
    return {{"name", name}, {"type", "multiArray"}, {"dataType", type}, {"shape", shape}};
}

// A compiled bundle folder "name.mlmodelc" with the given description.
inline std::filesystem::path writeBundle(const std::filesystem::path& folder, const std::string& name,
                                         const json& description) {
    const auto dir = folder / (name + ".mlmodelc");
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "coremldata.bin") << "stand-in";
    std::ofstream(dir / "metadata.json") << description.dump(1);
    return dir;
}

inline constexpr std::int64_t kStateWidth = 4;

inline json encoderFunction(std::int64_t n) {
    return {{"name", "n" + std::to_string(n)},
            {"inputs", json::array({arrayFeature("mel", {1, 128, 8 * n + 8}), arrayFeature("m1", {1, 4 * n + 4}),
                                    arrayFeature("m2", {1, 2 * n + 2}), arrayFeature("mask", {1, n, n + 31}),
                                    arrayFeature("conv", {1, kStateWidth}), arrayFeature("k", {1, kStateWidth}),
                                    arrayFeature("v", {1, kStateWidth})})},
            {"outputs", json::array({arrayFeature("conv_out", {1, kStateWidth}), arrayFeature("k_out", {1, kStateWidth}),
                                     arrayFeature("v_out", {1, kStateWidth}), arrayFeature("emb", {1, n, 2048})})}};
}

// The multi-size encoder bundle: functions "n12", "n96", "n375" (or the sizes given).
inline std::filesystem::path writeEncoder(const std::filesystem::path& folder,
                                          const std::vector<std::int64_t>& sizes = {12, 96, 375},
                                          const std::string& name = "LFM3-AudioEncoder") {
    json functions = json::array();
    for (auto n : sizes) functions.push_back(encoderFunction(n));
    return writeBundle(folder, name, {{"executor", "lfm3-encoder"}, {"functions", functions}});
}

// The mel column of each tone through the real front end, less the silence floor.
inline const std::vector<std::vector<float>>& toneColumns() {
    static const std::vector<std::vector<float>> columns = [] {
        zov::speech::LFM3AudioLogMel mel;
        std::vector<std::vector<float>> out;
        for (int k = 0; k < tone::toneCount(); ++k) {
            std::vector<float> s(400);
            tone::writeTone(s.data(), s.size(), k);
            auto m = mel.frames(s.data(), 400);
            std::vector<float> col(128);
            for (int b = 0; b < 128; ++b) col[b] = m.data[b] + 1.0f;
            out.push_back(std::move(col));
        }
        return out;
    }();
    return columns;
}

// The tone a token's mean column carries (cosine against each tone), none for silence.
inline std::optional<int> toneOfColumn(const std::vector<float>& column) {
    float peak = 0;
    for (float v : column) peak = std::max(peak, v + 1.0f);
    if (peak < 1.0f) return std::nullopt;
    std::optional<int> best;
    double bestScore = -1;
    for (int k = 0; k < tone::toneCount(); ++k) {
        const auto& ref = toneColumns()[static_cast<std::size_t>(k)];
        double dot = 0, a = 0, b = 0;
        for (int i = 0; i < 128; ++i) {
            const double x = column[i] + 1.0, y = ref[i];
            dot += x * y;
            a += x * x;
            b += y * y;
        }
        const double score = dot / std::sqrt(a * b + 1e-12);
        if (score > bestScore) {
            bestScore = score;
            best = k;
        }
    }
    return best;
}

inline cm::MLExecutorFactory encoderExecutor() {
    return [](const cm::MLExecutorBundle& bundle) -> std::shared_ptr<cm::MLExecutor> {
        const std::string fn = bundle.description.functionName;
        const std::int64_t n = std::stoll(fn.substr(1));
        return cm::makeFunctionExecutor([n](const std::map<std::string, cm::MLFeatureValue>& in, const cm::MLState*) {
            const auto mel = *in.at("mel").multiArrayValue();
            const auto conv = *in.at("conv").multiArrayValue();
            const auto k = *in.at("k").multiArrayValue();
            const auto v = *in.at("v").multiArrayValue();
            const std::int64_t cols = 8 * n + 8;
            cm::MLMultiArray emb({1, n, 2048}, cm::MLMultiArrayDataType::float16);
            const double seen = k[0];
            std::int64_t real = 0;
            for (std::int64_t t = 0; t < n; ++t) {
                std::vector<float> column(128, 0.0f);
                bool padding = true;
                for (int b = 0; b < 128; ++b) {
                    for (int f = 0; f < 8; ++f) {
                        const float x = static_cast<float>(mel[b * cols + 8 + 8 * t + f]);
                        if (x != 0.0f) padding = false;
                        column[b] += x / 8.0f;
                    }
                }
                if (padding) continue;  // zeros past the last real frame
                auto toneIndex = toneOfColumn(column);
                emb[t * 2048] = toneIndex ? *toneIndex + 1 : 0;
                emb[t * 2048 + 1] = seen + double(real);
                ++real;
            }
            cm::MLMultiArray convOut({1, kStateWidth}, cm::MLMultiArrayDataType::float16);
            cm::MLMultiArray kOut({1, kStateWidth}, cm::MLMultiArrayDataType::float16);
            cm::MLMultiArray vOut({1, kStateWidth}, cm::MLMultiArrayDataType::float16);
            convOut[0] = double(conv[0]) + 1;
            kOut[0] = seen + double(real);
            vOut[0] = double(v[0]);
            return std::map<std::string, cm::MLFeatureValue>{
                {"emb", emb}, {"conv_out", convOut}, {"k_out", kOut}, {"v_out", vOut}};
        })(bundle);
    };
}

inline void registerExecutors() { cm::registerExecutor("lfm3-encoder", "*", encoderExecutor()); }

}  // namespace zov::testing::lfm3
