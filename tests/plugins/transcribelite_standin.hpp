#pragma once
// Transcribe-lite stand-in: tone-coded speech in 80 ms frames (one encoder
// frame each) over a little noise. The encoder reads each frame's tone from
// the normalised mel (the tone's mel band standing out over the frame's eight
// mel frames) and writes (token id, 1) into the frame's state; the CTC head
// emits that id twice per frame, or two blanks. Only well separated tones are
// used, so no tone's band is lit by a neighbour. The test writes the real mel
// tables and a 23,862-piece vocabulary. Header-only: tests register the
// executors in-process.
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/coreml/executor.hpp"
#include "tests/plugins/declared_features.hpp"
#include "speech/audio/mel_spectrogram.hpp"
#include "tests/plugins/paraformer_standin.hpp"
#include "tests/plugins/tone_coding.hpp"

namespace zov::testing::transcribelite {

namespace cm = zov::platform::coreml;
using nlohmann::json;

inline constexpr int kFrameSamples = 1280;
inline constexpr int kBlank = 23862;

// Alphabet tones at least 300 Hz apart; tone i of this list carries token id i + 1.
inline const std::vector<int>& toneSet() {
    static const std::vector<int> s = {0, 3, 6, 11, 14, 17, 19, 21, 23, 25};
    return s;
}
inline int toneCount() { return static_cast<int>(toneSet().size()); }

// Frames of 80 ms: a token id (1 ... toneCount()) or silence; seeded noise under all.
inline std::vector<float> render(const std::vector<std::optional<int>>& frames, unsigned seed = 7) {
    std::vector<float> out(frames.size() * kFrameSamples, 0.0f);
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i])
            tone::writeTone(out.data() + i * kFrameSamples, kFrameSamples,
                            toneSet().at(static_cast<std::size_t>(*frames[i] - 1)));
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (auto& x : out) x += noise(rng);
    return out;
}

// The mel band of each tone of the set.
inline std::vector<int> toneBands() {
    const auto fb = speech::AudioMelSpectrogram::createMelFilterbank(512, 128, 16000, 0, 8000);
    std::vector<int> bands;
    for (int t : toneSet()) {
        const double f = tone::frequencies()[static_cast<std::size_t>(t)];
        const auto bin = static_cast<std::size_t>(std::lround(f * 512 / 16000));
        int best = 0;
        for (int m = 1; m < 128; ++m)
            if (fb[static_cast<std::size_t>(m)][bin] > fb[static_cast<std::size_t>(best)][bin]) best = m;
        bands.push_back(best);
    }
    return bands;
}

struct Seen {
    std::atomic<int> encoderCalls{0};
    std::atomic<int> headCalls{0};
};
inline Seen& seen() {
    static Seen s;
    return s;
}

inline void registerExecutors() {
    cm::registerExecutor("lite-tone-encoder", "*", [](const cm::MLExecutorBundle& b) {
        const auto& meta = b.description.metadata.creatorDefined;
        const bool half = !meta.count("states_type") || meta.at("states_type") == "float16";
        standin::input(b, "mel", {1, 128, standin::kAny}, cm::MLMultiArrayDataType::float32);  // read in place, band by band
        const auto bands = toneBands();
        return cm::makeFunctionExecutor([half, bands](const auto& in, const cm::MLState*) {
            ++seen().encoderCalls;
            const cm::MLMultiArray mel = *in.at("mel").multiArrayValue();
            const auto len = static_cast<std::int64_t>(in.at("enc_len").multiArrayValue()->operator[](0));
            const std::int64_t W = mel.shape()[2], rowStride = mel.strides()[1];
            const std::int64_t T = W / 8;
            cm::MLMultiArray states({1, 1280, T},
                                    half ? cm::MLMultiArrayDataType::float16 : cm::MLMultiArrayDataType::float32);
            for (std::int64_t j = 0; j < std::min(len, T); ++j) {
                int best = -1;
                float bestValue = 3.0f;  // far above what the noise reaches
                for (std::size_t k = 0; k < bands.size(); ++k) {
                    float sum = 0;
                    for (int u = 0; u < 8; ++u) sum += mel.data<float>()[bands[k] * rowStride + j * 8 + u];
                    if (sum / 8 > bestValue) {
                        bestValue = sum / 8;
                        best = static_cast<int>(k);
                    }
                }
                if (best < 0) continue;
                states[j] = best + 1;          // channel 0: the token id
                states[T + j] = 1;             // channel 1: a tone is present
            }
            return std::map<std::string, cm::MLFeatureValue>{{"states", states}};
        })(b);
    });
    cm::registerExecutor("lite-tone-head", "*", [](const cm::MLExecutorBundle& b) {
        const auto& meta = b.description.metadata.creatorDefined;
        const long long perFrame = meta.count("ids_per_frame") ? std::stoll(meta.at("ids_per_frame")) : 2;
        standin::input(b, "states", {1, standin::Extent::atLeast(2), standin::kAny}, cm::MLMultiArrayDataType::float32);  // token and presence rows
        return cm::makeFunctionExecutor([perFrame](const auto& in, const cm::MLState*) {
            ++seen().headCalls;
            const cm::MLMultiArray states = *in.at("states").multiArrayValue();
            const auto len = static_cast<std::int64_t>(in.at("enc_len").multiArrayValue()->operator[](0));
            const std::int64_t T = states.shape()[2];
            // One id per valid frame only: a head whose output is too short.
            const std::int64_t n = perFrame == 2 ? 2 * T : std::min(len, T);
            cm::MLMultiArray ids({1, n}, cm::MLMultiArrayDataType::int32);
            for (std::int64_t j = 0; j < n; ++j) ids.data<std::int32_t>()[j] = kBlank;
            const float* s = states.data<float>();
            for (std::int64_t j = 0; j < std::min(len, T) && perFrame == 2; ++j) {
                if (s[T + j] < 0.5f) continue;
                const auto id = static_cast<std::int32_t>(std::lround(s[j]));
                ids.data<std::int32_t>()[2 * j] = id;
                ids.data<std::int32_t>()[2 * j + 1] = id;
            }
            return std::map<std::string, cm::MLFeatureValue>{{"token_ids", ids}};
        })(b);
    });
}

struct RepositoryOptions {
    std::string statesType = "float16";
    long long idsPerFrame = 2;
};

// Bundle (relative path) to metadata.json text.
inline std::map<std::string, std::string> bundles(const RepositoryOptions& o = {}) {
    using paraformer::feature;
    std::map<std::string, std::string> out;
    out["coreml/lite_encoder_w48.mlmodelc"] =
        json{{"executor", "lite-tone-encoder"},
             {"metadata", {{"userDefined", {{"states_type", o.statesType}}}}},
             {"inputs", json::array({feature("mel", "float32", {1, 128, 4800}), feature("enc_len", "int32", {1})})},
             {"outputs", json::array({feature("states", o.statesType, {1, 1280, 600})})}}
            .dump();
    out["coreml/lite_ctc_head_w48.mlmodelc"] =
        json{{"executor", "lite-tone-head"},
             {"metadata", {{"userDefined", {{"ids_per_frame", std::to_string(o.idsPerFrame)}}}}},
             {"inputs", json::array({feature("states", "float32", {1, 1280, 600}), feature("enc_len", "int32", {1})})},
             {"outputs", json::array({feature("token_ids", "int32", {1, 1200})})}}
            .dump();
    return out;
}

inline std::string floatBytes(const std::vector<float>& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float));
}

// The asset files (relative path to bytes): vocabulary with `pieces` over
// "▁w<id>" defaults, the real Hann window and mel filterbank.
inline std::map<std::string, std::string> assets(const std::map<int, std::string>& pieces, std::size_t vocabularySize = 23862) {
    json vocabulary = json::array();
    for (std::size_t id = 0; id < vocabularySize; ++id) {
        auto it = pieces.find(static_cast<int>(id));
        vocabulary.push_back(it != pieces.end() ? it->second : "\xE2\x96\x81w" + std::to_string(id));
    }
    std::vector<float> filterbank;
    for (const auto& row : speech::AudioMelSpectrogram::createMelFilterbank(512, 128, 16000, 0, 8000))
        filterbank.insert(filterbank.end(), row.begin(), row.end());
    return {{"assets/vocab.json", vocabulary.dump()},
            {"assets/mel_window.bin", floatBytes(speech::AudioMelSpectrogram::createHannWindow(400, false))},
            {"assets/mel_filterbank.bin", floatBytes(filterbank)}};
}

inline void writeRepository(const std::filesystem::path& folder, const std::map<int, std::string>& pieces,
                            const RepositoryOptions& o = {}) {
    for (const auto& [name, metadata] : bundles(o)) {
        std::filesystem::create_directories(folder / name);
        std::ofstream(folder / name / "coremldata.bin") << "tone";
        std::ofstream(folder / name / "metadata.json") << metadata;
    }
    for (const auto& [name, bytes] : assets(pieces)) {
        std::filesystem::create_directories((folder / name).parent_path());
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }
}

}  // namespace zov::testing::transcribelite
