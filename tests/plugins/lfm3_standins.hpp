#pragma once
// LFM3 stand-ins over tone-coded audio (tone_coding.hpp). The audio encoder
// reads each 80 ms token's tone back from the real log-mel frames it is given:
// "emb" row i is an audio row (kind 1 in column 0) holding (tone + 1, or 0 for
// silence) in column 1 and the running token index in column 2; its state "k"
// counts the real tokens it has seen and "conv" its calls, so a missed feed or
// reset shows.
//
// Backbone rows carry a signature in their first three columns: (1, tone + 1,
// index) for audio, (2, id / 256, id % 256) for a token's embedding row. Each
// backbone stage stores the signatures of the rows it gets in its state
// "cache" at "write_pos"; the last stage answers, for every row, the next id
// from the slots its "mask_g" row leaves visible: the words of the audio rows
// (runs of one tone; word id = kWordBase + tone) in order, less as many as
// word ids already fed, then kEndId. The head ranks kDecoyId (an
// id callers suppress) first and that answer second.
//
// Header-only: tests register the executors in-process and write bundles with
// the helpers here.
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

// The loudest mel bin of each tone through the real front end.
inline const std::vector<int>& tonePeakBins() {
    static const std::vector<int> bins = [] {
        zov::speech::LFM3AudioLogMel mel;
        std::vector<int> out;
        for (int k = 0; k < tone::toneCount(); ++k) {
            std::vector<float> s(400);
            tone::writeTone(s.data(), s.size(), k);
            auto m = mel.frames(s.data(), 400);
            out.push_back(static_cast<int>(std::max_element(m.data.begin(), m.data.end()) - m.data.begin()));
        }
        return out;
    }();
    return bins;
}

// The tone whose loudest bin is nearest the column's loudest one; none for a quiet column.
inline std::optional<int> toneOfColumn(const std::vector<float>& column) {
    const auto peak = std::max_element(column.begin(), column.end());
    if (*peak < 0.0f) return std::nullopt;
    const int bin = static_cast<int>(peak - column.begin());
    std::optional<int> best;
    int bestDistance = 3;  // further than this from every tone: not a tone
    for (int k = 0; k < tone::toneCount(); ++k) {
        const int d = std::abs(tonePeakBins()[static_cast<std::size_t>(k)] - bin);
        if (d < bestDistance) {
            bestDistance = d;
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
                // Each of the token's 8 frames votes; a tone needs 5 votes, so
                // frames cut by a tone's start or end do not make a word.
                bool padding = true;
                std::vector<int> votes(static_cast<std::size_t>(tone::toneCount()), 0);
                for (int f = 0; f < 8; ++f) {
                    std::vector<float> column(128, 0.0f);
                    for (int b = 0; b < 128; ++b) {
                        column[b] = static_cast<float>(mel[b * cols + 8 + 8 * t + f]);
                        if (column[b] != 0.0f) padding = false;
                    }
                    if (auto k = toneOfColumn(column)) ++votes[static_cast<std::size_t>(*k)];
                }
                if (padding) continue;  // zeros past the last real frame
                const auto best = std::max_element(votes.begin(), votes.end());
                emb[t * 2048] = 1;
                emb[t * 2048 + 1] = *best >= 5 ? double(best - votes.begin()) + 1 : 0.0;
                emb[t * 2048 + 2] = seen + double(real);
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


// ---- Backbone, head and the assets they read ----

inline constexpr std::int32_t kWordBase = 1000;
inline constexpr std::int32_t kEndId = 125014;  // ends a piece, and a live chunk
inline constexpr std::int32_t kDecoyId = 125032;  // a placeholder: suppressed by every caller
inline constexpr std::int32_t kPlaceholder = 125031;
inline constexpr std::int64_t kVocab = 128000;
inline constexpr std::int64_t kChunks = 4;
inline constexpr std::int64_t kChunkSize = 32000;
inline constexpr std::int64_t kTopK = 4;
inline constexpr std::int64_t kCacheLen = 4160;
inline constexpr std::int64_t kFifo = 8;

inline std::int32_t wordId(int tone) { return kWordBase + tone; }

struct PackFunction {
    std::string name;
    std::int64_t q;
    std::int64_t span;
    std::string role;
    std::int64_t onehot = kCacheLen;  // slots of the "onehot" input
};

inline std::vector<PackFunction> defaultFunctions() {
    return {{"decode_1024", 1, 1024, "decode"}, {"decode", 1, kCacheLen, "decode"}, {"prefill_64", 64, kCacheLen, "prefill"},
            {"prefill_128", 128, kCacheLen, "prefill"}, {"prefill_512", 512, kCacheLen, "prefill"}};
}

inline json packConfig(const std::vector<PackFunction>& functions, bool padFirst,
                       const std::vector<std::string>& stages = {"LFM3-A-C4160-int8b32", "LFM3-B-C4160-int8b32"}) {
    json fns = json::array();
    for (const auto& f : functions) fns.push_back({{"name", f.name}, {"q", f.q}, {"span", f.span}, {"role", f.role}});
    json st = json::array();
    for (const auto& name : stages) st.push_back({{"package", name + ".mlpackage"}, {"functions", fns}});
    return {{"hidden_size", 2048}, {"vocab_size", kVocab}, {"head_dim", 64}, {"cache_len", kCacheLen},
            {"fifo_len", kFifo}, {"sliding_window", 512},
            {"rope", {{"full", {{"theta", 1e6}, {"pairs", 32}}}, {"sliding", {{"theta", 1e4}, {"pairs", 32}}}}},
            {"embedding", {{"file", "embed_tokens.f16.bin"}, {"shape", {kVocab, 2048}}}},
            {"stages", st},
            {"prefill", {{"buckets", {512, 128, 64}}, {"pad_first", padFirst}}},
            {"topk", {{"k", kTopK}, {"chunks", kChunks}, {"chunk_size", kChunkSize}}},
            {"head", {{"package", "LFM3-Head-int8b32.mlpackage"}}}};
}

inline json stageFunction(const PackFunction& f) {
    const std::int64_t q = f.q;
    return {{"name", f.name},
            {"inputs", json::array({arrayFeature("x", {1, q, 2048}), arrayFeature("cos_g", {1, q, 64}),
                                    arrayFeature("sin_g", {1, q, 64}), arrayFeature("cos_s", {1, q, 64}),
                                    arrayFeature("sin_s", {1, q, 64}), arrayFeature("mask_g", {1, 1, q, f.span}),
                                    arrayFeature("mask_s", {1, 1, q, kFifo + q}),
                                    arrayFeature("write_pos", {1}, "int32"), arrayFeature("onehot", {1, f.onehot})})},
            {"outputs", json::array({arrayFeature("h", {1, q, 2048})})},
            {"states", json::array({{{"name", "cache"}, {"dataType", "float16"}, {"shape", {1, kCacheLen, 4}}}})}};
}

// Stage bundles "<stage>.mlmodelc" (the last one answers) and the head "LFM3-Head-int8b32.mlmodelc".
inline void writeBackbone(const std::filesystem::path& folder, const std::vector<PackFunction>& functions,
                          const std::vector<std::string>& stages = {"LFM3-A-C4160-int8b32", "LFM3-B-C4160-int8b32"}) {
    for (std::size_t i = 0; i < stages.size(); ++i) {
        json fns = json::array();
        for (const auto& f : functions) fns.push_back(stageFunction(f));
        writeBundle(folder, stages[i],
                    {{"executor", i + 1 == stages.size() ? "lfm3-stage-last" : "lfm3-stage"}, {"functions", fns}});
    }
    writeBundle(folder, "LFM3-Head-int8b32",
                {{"executor", "lfm3-head"},
                 {"inputs", json::array({arrayFeature("h", {1, 1, 2048}), arrayFeature("rp", {1, 1, kVocab})})},
                 {"outputs", json::array({arrayFeature("topk_v", {1, kChunks, kTopK}),
                                          arrayFeature("topk_i", {1, kChunks, kTopK}, "int32")})}});
}

// The embedding table as a sparse file of its real size; only the given ids' rows are written.
inline void writeEmbedding(const std::filesystem::path& path, const std::vector<std::int32_t>& ids) {
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
    }
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(kVocab * 2048 * 2));
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    for (auto id : ids) {
        cm::Float16 row[3] = {cm::Float16(2.0f), cm::Float16(float(id / 256)), cm::Float16(float(id % 256))};
        out.seekp(static_cast<std::streamoff>(id) * 4096);
        out.write(reinterpret_cast<const char*>(row), sizeof row);
    }
}

// What the last stage saw at its latest call (tests read the masks it was given).
struct StageRecord {
    std::vector<float> maskG, maskS, cosG;
    std::int64_t q = 0, k = 0, writePos = 0;
};
inline StageRecord& lastStageCall() {
    static StageRecord r;
    return r;
}

// Words are runs of audio rows holding one tone; token rows between audio rows
// (a chunk's end, emitted words) do not break a run, silence does.
inline std::int32_t nextIdFromCache(const cm::Float16* cache, const cm::Float16* maskRow, std::int64_t k) {
    std::vector<int> words;
    int running = 0;  // tone + 1 of the run in progress, 0 after silence
    std::size_t emitted = 0;
    for (std::int64_t slot = 0; slot < std::min(k, kCacheLen); ++slot) {
        if (float(maskRow[slot]) != 0.0f) continue;
        const cm::Float16* sig = cache + slot * 4;
        const int kind = int(float(sig[0]));
        if (kind == 1) {
            const int t = int(float(sig[1]));
            if (t > 0 && t != running) words.push_back(t - 1);
            running = t;
        } else if (kind == 2) {
            const std::int32_t id = int(float(sig[1])) * 256 + int(float(sig[2]));
            if (id >= kWordBase && id < kWordBase + tone::toneCount()) ++emitted;
        }
    }
    return emitted < words.size() ? wordId(words[emitted]) : kEndId;
}

inline cm::MLExecutorFactory stageExecutor(bool last) {
    return cm::makeFunctionExecutor([last](const std::map<std::string, cm::MLFeatureValue>& in, const cm::MLState* state) {
        const auto x = *in.at("x").multiArrayValue();
        const std::int64_t q = x.shape()[1];
        const auto writePos = static_cast<std::int64_t>(double((*in.at("write_pos").multiArrayValue())[0]));
        const auto cacheArray = state->bufferUnlocked("cache");
        auto* cache = cacheArray.data<cm::Float16>();
        const auto* xs = x.data<cm::Float16>();
        for (std::int64_t i = 0; i < q; ++i)
            if (writePos + i >= 0 && writePos + i < kCacheLen)
                for (int c = 0; c < 3; ++c) cache[(writePos + i) * 4 + c] = xs[i * 2048 + c];
        cm::MLMultiArray h({1, q, 2048}, cm::MLMultiArrayDataType::float16);
        auto* hs = h.data<cm::Float16>();
        if (!last) {
            std::copy_n(xs, q * 2048, hs);
            return std::map<std::string, cm::MLFeatureValue>{{"h", h}};
        }
        const auto mask = *in.at("mask_g").multiArrayValue();
        const std::int64_t k = mask.shape()[3];
        const auto* m = mask.data<cm::Float16>();
        for (std::int64_t i = 0; i < q; ++i) {
            const auto next = nextIdFromCache(cache, m + i * k, k);
            hs[i * 2048] = cm::Float16(3.0f);
            hs[i * 2048 + 1] = cm::Float16(float(next / 256));
            hs[i * 2048 + 2] = cm::Float16(float(next % 256));
        }
        auto& r = lastStageCall();
        r.q = q;
        r.k = k;
        r.writePos = writePos;
        r.maskG.assign(m, m + q * k);
        const auto maskS = *in.at("mask_s").multiArrayValue();
        r.maskS.assign(maskS.data<cm::Float16>(), maskS.data<cm::Float16>() + maskS.count());
        const auto cosG = *in.at("cos_g").multiArrayValue();
        r.cosG.assign(cosG.data<cm::Float16>(), cosG.data<cm::Float16>() + cosG.count());
        return std::map<std::string, cm::MLFeatureValue>{{"h", h}};
    });
}

inline cm::MLExecutorFactory headExecutor() {
    return cm::makeFunctionExecutor([](const std::map<std::string, cm::MLFeatureValue>& in, const cm::MLState*) {
        const auto h = *in.at("h").multiArrayValue();
        const auto* hs = h.data<cm::Float16>();
        std::int32_t answer = kEndId;
        if (float(hs[0]) == 3.0f) answer = int(float(hs[1])) * 256 + int(float(hs[2]));
        cm::MLMultiArray v({1, kChunks, kTopK}, cm::MLMultiArrayDataType::float16);
        cm::MLMultiArray idx({1, kChunks, kTopK}, cm::MLMultiArrayDataType::int32);
        auto* vs = v.data<cm::Float16>();
        auto* is = idx.data<std::int32_t>();
        for (std::int64_t c = 0; c < kChunks; ++c)
            for (std::int64_t j = 0; j < kTopK; ++j) {
                vs[c * kTopK + j] = cm::Float16(-1.0f);
                is[c * kTopK + j] = static_cast<std::int32_t>(kTopK - j);  // filler ids 1 ... 4 of each chunk
            }
        auto place = [&](std::int32_t id, std::int64_t at, float score) {
            const std::int64_t c = id / kChunkSize;
            vs[c * kTopK + at] = cm::Float16(score);
            is[c * kTopK + at] = static_cast<std::int32_t>(id % kChunkSize);
        };
        place(kDecoyId, 0, 10.0f);
        place(answer, 1, 5.0f);
        return std::map<std::string, cm::MLFeatureValue>{{"topk_v", v}, {"topk_i", idx}};
    });
}

// ---- A whole model folder ("lfm3-audio-2b" layout) ----

// Word k of the test vocabulary ("t0" ... "t29"), the text tone k decodes to.
inline std::string wordText(int tone) { return "t" + std::to_string(tone); }

// A byte-level tokenizer with the chat markers as added tokens and one token per word.
inline json tokenizerJson() {
    json vocab = json::object();
    for (int c = 33; c < 127; ++c) vocab[std::string(1, char(c))] = c;  // printable ASCII as itself
    vocab["\u0120"] = 32;                                                 // the space byte
    vocab["\u010a"] = 10;                                                 // the line feed byte
    // Words are only ever decoded, so no merges are needed.
    for (int k = 0; k < tone::toneCount(); ++k) vocab["\u0120" + wordText(k)] = wordId(k);
    json added = json::array();
    const std::vector<std::pair<std::string, int>> markers{
        {"<|startoftext|>", 1}, {"<|im_start|>", 6}, {"<|im_end|>", 7}, {"<|audio_start|>", 128}};
    for (const auto& [text, id] : markers) added.push_back({{"content", text}, {"id", id}, {"special", true}});
    for (int id : {int(kEndId), int(kPlaceholder), 124900, int(kDecoyId)})
        added.push_back({{"content", "<|x" + std::to_string(id) + "|>"}, {"id", id}, {"special", true}});
    return {{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", json::array()}}}, {"added_tokens", added}};
}

inline std::vector<PackFunction> folderFunctions() {
    auto f = defaultFunctions();
    f.push_back({"prefill_13", 13, kCacheLen, "prefill"});
    return f;
}

// Everything a recognition load reads, under `folder` (the main model folder).
inline void writeModelFolder(const std::filesystem::path& folder, bool padFirst = true) {
    const auto coreml = folder / "coreml";
    std::filesystem::create_directories(folder / "assets");
    auto config = packConfig(folderFunctions(), padFirst);
    config["prefill"]["buckets"] = {512, 128, 64, 13};
    std::ofstream(folder / "assets" / "config.json") << config.dump(1);
    std::ofstream(folder / "assets" / "tokenizer.json") << tokenizerJson().dump();
    std::vector<std::int32_t> ids;
    for (int c = 10; c < 127; ++c) ids.push_back(c);
    for (int k = 0; k < tone::toneCount(); ++k) ids.push_back(wordId(k));
    for (int id : {1, 6, 7, 128, int(kEndId), 124900, int(kDecoyId)}) ids.push_back(id);
    writeEmbedding(folder / "assets" / "embed_tokens.f16.bin", ids);
    writeBackbone(coreml, folderFunctions());
    writeEncoder(coreml, {12, 96, 375}, "AudioEncoder-fp16");
}

inline void registerExecutors() {
    cm::registerExecutor("lfm3-encoder", "*", encoderExecutor());
    cm::registerExecutor("lfm3-stage", "*", stageExecutor(false));
    cm::registerExecutor("lfm3-stage-last", "*", stageExecutor(true));
    cm::registerExecutor("lfm3-head", "main", headExecutor());
}

}  // namespace zov::testing::lfm3
