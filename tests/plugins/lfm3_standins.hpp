#pragma once
// LFM3 stand-ins over tone-coded audio (tone_coding.hpp). The audio encoder
// reads each 80 ms token's tone back from the real log-mel frames it is given:
// "emb" row i is an audio row (kind 1 in column 0) holding (tone + 1, or 0 for
// silence) in column 1 and the running token index in column 2; its state "k"
// counts the real tokens it has seen, "conv" its calls, and "v" repeats both:
// when they disagree (a state dropped, stale or doubled) every row it answers
// is silence, so a missed feed or reset shows.
//
// Backbone rows carry a signature in their first three columns: (1, tone + 1,
// index) for audio, (2, id / 256, id % 256) for a token's embedding row. Each
// backbone stage stores the signatures of the rows it gets in its state
// "cache" at "write_pos", marked as its own, and passes on, in the last
// column, a checksum of what its cache holds; a stage whose own cache sums
// otherwise, or holds another stage's marks, answers the end token. The last
// stage answers, for every row, the next id from the slots its "mask_g" row
// leaves visible: the words of the audio rows (runs of one tone; word id =
// kWordBase + tone) in order, less those already fed back, then kEndId; a
// word fed back that is not the next one of the audio (stale, repeated or
// skipped) makes every later answer kEndId. The head ranks kDecoyId (an id
// callers suppress) first and that answer second.
//
// Speech: a codebook-embedding row sums to (12, code 0, code 1) in its first
// three columns. In a speech prompt (one holding <|audio_start|>) the last
// stage answers from the visible slots: the hidden state names, in columns
// 3 and 4, the codes of the next frame (codebook 0: the next byte id of the
// user text, codebook 1: the voice, 1 for "female", 2 for "male"); once every
// byte has had its frame it names the end of audio (2016 everywhere), and once
// that frame was fed it answers kEndId. A user text cut by '|' switches
// between audio and text (`speechEvents`). The depth stand-in turns those into
// logits with a margin no noise or penalty flips (kSpeechMargin; `flatLogits`
// makes them all 0), and codebooks 2..11 answer 40 x (pass) + c, where the pass
// is read from the slots the decoder marked decided, so a wrong slot
// composition shows. The codec stand-in inverts the quantiser and gives every
// row of a frame two "on" values that the test codec head turns into tones:
// 75 x (8 + code 0 mod 150) Hz and 75 x (1 + code 1 mod 6) Hz. Its states
// count calls ("conv") and rows ("k"), and "v" repeats both; when they
// disagree its frames are silent.
//
// Header-only: tests register the executors in-process and write bundles with
// the helpers here.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/coreai/model.hpp"
#include "platform/coreml/executor.hpp"
#include "speech/asr/lfm3/mel.hpp"
#include "tests/plugins/declared_features.hpp"
#include "tests/plugins/tone_coding.hpp"

namespace zov::testing::lfm3 {

namespace cm = zov::platform::coreml;
namespace standin = zov::testing::standin;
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
            // A function of n tokens embeds them as [1, n, 2048], n within what an encoder window holds.
            if (n < 1 || n > 65536) throw std::runtime_error("encoder stand-in: a function of " + std::to_string(n) + " tokens");
            const auto mel = *in.at("mel").multiArrayValue();
            const auto conv = *in.at("conv").multiArrayValue();
            const auto k = *in.at("k").multiArrayValue();
            const auto v = *in.at("v").multiArrayValue();
            const std::int64_t cols = 8 * n + 8;
            cm::MLMultiArray emb({1, n, 2048}, cm::MLMultiArrayDataType::float16);
            const double seen = k[0];
            const bool consistent = double(v[0]) == double(conv[0]) && double(v[1]) == seen;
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
                emb[t * 2048 + 1] = *best >= 5 && consistent ? double(best - votes.begin()) + 1 : 0.0;
                emb[t * 2048 + 2] = seen + double(real);
                ++real;
            }
            cm::MLMultiArray convOut({1, kStateWidth}, cm::MLMultiArrayDataType::float16);
            cm::MLMultiArray kOut({1, kStateWidth}, cm::MLMultiArrayDataType::float16);
            cm::MLMultiArray vOut({1, kStateWidth}, cm::MLMultiArrayDataType::float16);
            convOut[0] = double(conv[0]) + 1;
            kOut[0] = seen + double(real);
            vOut[0] = convOut[0];
            vOut[1] = kOut[0];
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
struct StageAnswer {
    std::int32_t next = kEndId;
    std::int32_t code0 = 0, code1 = 0;  // the next frame's codes (speech)
    bool endOfAudio = false;
};

inline constexpr std::int32_t kAudioStartId = 128;
inline constexpr std::int32_t kEndOfAudio = 2016;

inline int voiceOf(const std::vector<std::int32_t>& ids) {
    auto has = [&](const std::string& word) {
        for (std::size_t i = 0; i + word.size() <= ids.size(); ++i) {
            bool all = i == 0 || ids[i - 1] != 'e';  // "male" inside "female" is not "male"
            for (std::size_t j = 0; all && j < word.size(); ++j) all = ids[i + j] == word[j];
            if (all) return true;
        }
        return false;
    };
    return has("female") ? 1 : has("male") ? 2 : 0;
}

// The user's text bytes of a speech prompt: between "<|im_start|>user\n" and "<|im_end|>".
inline std::vector<std::int32_t> speechScript(const std::vector<std::int32_t>& ids) {
    const std::vector<std::int32_t> user{6, 'u', 's', 'e', 'r', '\n'};
    auto it = std::search(ids.begin(), ids.end(), user.begin(), user.end());
    if (it == ids.end()) return {};
    it += static_cast<std::ptrdiff_t>(user.size());
    return {it, std::find(it, ids.end(), 7)};
}

// What a speech prompt's user text asks the model to say, output by output.
// The text is cut at '|': a piece "#N" is N text tokens and then the audio
// start (125012); any other piece is one frame a byte and the end of audio.
// After the last piece the model ends the turn.
struct SpeechEvent {
    enum Kind { frame, endOfAudio, text, resume } kind;
    std::int32_t code0 = 0;
};
inline constexpr std::int32_t kResumeAudioId = 125012;
inline std::vector<SpeechEvent> speechEvents(const std::vector<std::int32_t>& script) {
    std::vector<SpeechEvent> out;
    std::vector<std::vector<std::int32_t>> pieces(1);
    for (auto b : script) {
        if (b == '|') pieces.emplace_back();
        else pieces.back().push_back(b);
    }
    for (const auto& piece : pieces) {
        if (!piece.empty() && piece[0] == '#') {
            int n = 0;
            for (std::size_t i = 1; i < piece.size(); ++i) n = n * 10 + (piece[i] - '0');
            out.insert(out.end(), static_cast<std::size_t>(n), SpeechEvent{SpeechEvent::text});
            out.push_back({SpeechEvent::resume});
        } else {
            for (auto b : piece) out.push_back({SpeechEvent::frame, b});
            out.push_back({SpeechEvent::endOfAudio});
        }
    }
    return out;
}

inline StageAnswer answerFromCache(const cm::Float16* cache, const cm::Float16* maskRow, std::int64_t k) {
    std::vector<int> words;
    int running = 0;  // tone + 1 of the run in progress, 0 after silence
    std::size_t emitted = 0;
    bool strayed = false;
    std::vector<std::int32_t> ids;
    bool speech = false;
    std::size_t frames = 0, ends = 0, textTokens = 0;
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
            // Each word fed back must be the next word of the audio: a stale,
            // repeated or skipped one ends the answer.
            if (id >= kWordBase && id < kWordBase + tone::toneCount()) {
                if (emitted < words.size() && id == wordId(words[emitted])) ++emitted;
                else strayed = true;
            }
            if (speech) ++textTokens;  // the model's own tokens, fed back
            if (id == kAudioStartId) speech = true;
            if (!speech) ids.push_back(id);
        } else if (kind == 12 && speech) {
            if (int(float(sig[1])) == kEndOfAudio) ++ends;
            else ++frames;
        }
    }
    StageAnswer a;
    if (!speech) {
        a.next = emitted < words.size() && !strayed ? wordId(words[emitted]) : kEndId;
        return a;
    }
    const auto events = speechEvents(speechScript(ids));
    const std::size_t at = frames + ends + textTokens;
    if (at >= events.size()) return a;
    switch (events[at].kind) {
        case SpeechEvent::frame:
            a.code0 = events[at].code0;
            a.code1 = voiceOf(ids);
            break;
        case SpeechEvent::endOfAudio: a.endOfAudio = true; break;
        case SpeechEvent::text: a.next = wordId(0); break;
        case SpeechEvent::resume: a.next = kResumeAudioId; break;
    }
    return a;
}

// A last-stage hidden row: (3, next id / 256, next id % 256, the next frame's 12 codes).
inline void writeHidden(const StageAnswer& a, cm::Float16* h) {
    h[0] = cm::Float16(3.0f);
    h[1] = cm::Float16(float(a.next / 256));
    h[2] = cm::Float16(float(a.next % 256));
    for (int c = 0; c < 12; ++c) h[3 + c] = cm::Float16(a.endOfAudio ? float(kEndOfAudio) : 0.0f);
    if (!a.endOfAudio) {
        h[3] = cm::Float16(float(a.code0));
        h[4] = cm::Float16(float(a.code1));
    }
}

// A checksum of a stage cache's signatures, exact in a half float.
inline float cacheChecksum(const cm::Float16* cache) {
    std::int64_t sum = 0;
    for (std::int64_t slot = 0; slot < kCacheLen; ++slot)
        for (int c = 0; c < 3; ++c)
            sum = (sum + std::int64_t(float(cache[slot * 4 + c])) * (slot % 7 + c + 1)) % 2039;
    return float(sum);
}

// What a stage reads in place: rows of 2048 half floats, a cache of kCacheLen
// slots of 4, and (the last stage) a mask row of every input row.
inline void checkStage(const cm::MLExecutorBundle& b, bool last) {
    const auto q = standin::input(b, "x", {1, standin::kAny, 2048}, cm::MLMultiArrayDataType::float16)[1];
    standin::state(b, "cache", {1, kCacheLen, 4}, cm::MLMultiArrayDataType::float16);
    if (last) standin::input(b, "mask_g", {1, 1, q, standin::kAny}, cm::MLMultiArrayDataType::float16);
}

inline cm::MLExecutorFactory stageExecutor(bool last) {
    const auto check = [last](const cm::MLExecutorBundle& b) { checkStage(b, last); };
    return standin::checkedFirst(check, cm::makeFunctionExecutor([last](const std::map<std::string, cm::MLFeatureValue>& in,
                                                                        const cm::MLState* state) {
        const auto x = *in.at("x").multiArrayValue();
        const std::int64_t q = x.shape()[1];
        const auto writePos = static_cast<std::int64_t>(double((*in.at("write_pos").multiArrayValue())[0]));
        const auto cacheArray = state->bufferUnlocked("cache");
        auto* cache = cacheArray.data<cm::Float16>();
        const auto* xs = x.data<cm::Float16>();
        // Each stage marks the slots it wrote (column 3), so a stage handed
        // another stage's state sees marks not its own.
        const cm::Float16 mark(last ? 2.0f : 1.0f);
        for (std::int64_t i = 0; i < q; ++i)
            if (writePos + i >= 0 && writePos + i < kCacheLen) {
                for (int c = 0; c < 3; ++c) cache[(writePos + i) * 4 + c] = xs[i * 2048 + c];
                cache[(writePos + i) * 4 + 3] = mark;
            }
        bool consistent = true;
        for (std::int64_t slot = 0; slot < kCacheLen; ++slot)
            if (float(cache[slot * 4 + 3]) != 0.0f && float(cache[slot * 4 + 3]) != float(mark)) consistent = false;
        // Every stage's cache holds the same signatures; the first stage is
        // the one whose input rows carry no checksum (an embedding row's last
        // column is 0, and a stage's checksum is written there plus one).
        const float sum = cacheChecksum(cache);
        for (std::int64_t i = 0; i < q; ++i)
            if (const float passed = float(xs[i * 2048 + 2047]); passed != 0.0f && passed != sum + 1) consistent = false;
        cm::MLMultiArray h({1, q, 2048}, cm::MLMultiArrayDataType::float16);
        auto* hs = h.data<cm::Float16>();
        if (!last) {
            std::copy_n(xs, q * 2048, hs);
            for (std::int64_t i = 0; i < q; ++i) hs[i * 2048 + 2047] = cm::Float16(consistent ? sum + 1 : -1.0f);
            return std::map<std::string, cm::MLFeatureValue>{{"h", h}};
        }
        const auto mask = *in.at("mask_g").multiArrayValue();
        const std::int64_t k = mask.shape()[3];
        const auto* m = mask.data<cm::Float16>();
        for (std::int64_t i = 0; i < q; ++i)
            writeHidden(consistent ? answerFromCache(cache, m + i * k, k) : StageAnswer{kEndId, 0, 0, true}, hs + i * 2048);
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
    }));
}

inline cm::MLExecutorFactory headExecutor() {
    const auto check = [](const cm::MLExecutorBundle& b) {
        standin::input(b, "h", {1, 1, standin::Extent::atLeast(3)}, cm::MLMultiArrayDataType::float16);
    };
    return standin::checkedFirst(check, cm::makeFunctionExecutor([](const std::map<std::string, cm::MLFeatureValue>& in,
                                                                    const cm::MLState*) {
        const auto h = *in.at("h").multiArrayValue();
        const auto* hs = h.data<cm::Float16>();
        std::int32_t answer = kEndId;
        if (float(hs[0]) == 3.0f) answer = int(float(hs[1])) * 256 + int(float(hs[2]));
        if (answer < 0 || answer >= kChunks * kChunkSize) answer = kEndId;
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
    }));
}

// ---- Speech: depth decoder, codec and their assets ----

inline constexpr float kSpeechMargin = 40.0f;
inline constexpr std::int64_t kCodebookRows = 12 * 2017;

// Every depth logit 0 (codes then come from the noise alone).
inline std::atomic<bool>& flatLogits() {
    static std::atomic<bool> flat{false};
    return flat;
}

// A codec that fails at a given call, and a depth decoder that, past a given
// call, waits until that failure happened (so a test sees generation stop).
struct SpeechFaults {
    std::atomic<int> codecFailsAtCall{-1};
    int depthWaitsAfter = -1;
    std::atomic<int> codecCalls{0}, depthCalls{0};
    std::mutex mutex;
    std::condition_variable failed;
    bool codecFailed = false;
    void clear() {
        std::lock_guard lock(mutex);
        codecFailsAtCall = -1;
        depthWaitsAfter = -1;
        codecCalls = depthCalls = 0;
        codecFailed = false;
    }
};
inline SpeechFaults& speechFaults() {
    static SpeechFaults f;
    return f;
}

inline json depthBundle() {
    return {{"executor", "lfm3-depth"},
            {"functions",
             json::array({{{"name", "depth_in"},
                           {"inputs", json::array({arrayFeature("h", {1, 1, 2048})})},
                           {"outputs", json::array({arrayFeature("din", {1, 12, 1024})})}},
                          {{"name", "depth_pass"},
                           {"inputs", json::array({arrayFeature("slots", {1, 12, 1024})})},
                           {"outputs", json::array({arrayFeature("logits", {1, 12, 2017})})}}})}};
}

inline cm::MLExecutorFactory depthExecutor() {
    return [](const cm::MLExecutorBundle& bundle) -> std::shared_ptr<cm::MLExecutor> {
        // depth_in reads a row's 12 codes after its 3 header values; depth_pass 12 slots of 1024.
        if (bundle.description.functionName == "depth_in")
            standin::input(bundle, "h", {1, 1, standin::Extent::atLeast(15)}, cm::MLMultiArrayDataType::float16);
        else
            standin::input(bundle, "slots", {1, 12, 1024}, cm::MLMultiArrayDataType::float16);
        if (bundle.description.functionName == "depth_in")
            return cm::makeFunctionExecutor([](const std::map<std::string, cm::MLFeatureValue>& in, const cm::MLState*) {
                auto& faults = speechFaults();
                const int call = ++faults.depthCalls;
                if (faults.depthWaitsAfter >= 0 && call > faults.depthWaitsAfter) {
                    std::unique_lock lock(faults.mutex);
                    faults.failed.wait(lock, [&] { return faults.codecFailed; });
                }
                const auto h = *in.at("h").multiArrayValue();
                cm::MLMultiArray din({1, 12, 1024}, cm::MLMultiArrayDataType::float16);
                auto* d = din.data<cm::Float16>();
                for (int c = 0; c < 12; ++c) d[c * 1024] = h.data<cm::Float16>()[3 + c];
                return std::map<std::string, cm::MLFeatureValue>{{"din", din}};
            })(bundle);
        return cm::makeFunctionExecutor([](const std::map<std::string, cm::MLFeatureValue>& in, const cm::MLState*) {
            const auto* slots = in.at("slots").multiArrayValue()->data<cm::Float16>();
            cm::MLMultiArray logits({1, 12, 2017}, cm::MLMultiArrayDataType::float16);
            auto* l = logits.data<cm::Float16>();
            if (!flatLogits()) {
                int decided = 0;
                for (int i = 0; i < 12; ++i) decided += int(float(slots[i * 1024 + 1]));
                for (int c = 0; c < 12; ++c) {
                    const int asked = int(float(slots[c * 1024]));  // undecided: the depth_in value
                    const int target = c < 2 || asked == kEndOfAudio ? asked : 40 * (decided / 4) + c;
                    if (target >= 0 && target < 2017) l[c * 2017 + target] = cm::Float16(kSpeechMargin);
                }
            }
            return std::map<std::string, cm::MLFeatureValue>{{"logits", logits}};
        })(bundle);
    };
}

// A file of `bytes` zero bytes without using the space, then rows written.
inline void sparseFile(const std::filesystem::path& path, std::int64_t bytes) {
    std::filesystem::create_directories(path.parent_path());
    { std::ofstream out(path, std::ios::binary | std::ios::trunc); }
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(bytes));
}

inline void writeHalves(std::fstream& out, std::int64_t at, const std::vector<float>& values) {
    std::vector<cm::Float16> h(values.begin(), values.end());
    out.seekp(static_cast<std::streamoff>(at));
    out.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size() * 2));
}

// Depth tables: row c x 2017 + v holds (v + 1, 1): a decided slot's mark. Rows
// for codes 0..255 and 2016 are written (the codes the stand-ins give).
inline void writeDepthTables(const std::filesystem::path& path, std::int64_t bytes = 49571840) {
    sparseFile(path, bytes);
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    for (std::int64_t c = 0; c < 12; ++c)
        for (std::int64_t v = 0; v < 2017; ++v)
            if (v < 256 || v == kEndOfAudio)
                if ((c * 2017 + v + 1) * 2048 <= bytes) writeHalves(out, (c * 2017 + v) * 2048, {float(v + 1), 1.0f});
}

// Codebook embedding: row (0, v) holds (12, v), row (1, v) holds (0, 0, v); the rest are zero.
inline void writeCodebook(const std::filesystem::path& path) {
    sparseFile(path, 99139584);
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    for (std::int64_t v = 0; v < 2017; ++v) {
        writeHalves(out, v * 4096, {12.0f, float(v)});
        writeHalves(out, (2017 + v) * 4096, {0.0f, 0.0f, float(v)});
    }
}

// The codec head the codec stand-in is made for: a periodic Hann window; hidden
// column m turns bin 4m on (75 m Hz), phase 0, so consecutive rows stay in phase.
inline constexpr float kCodecOn = 34.5625f;  // e^(34.5625 - 30) / 480: amplitude 0.2

inline std::vector<float> hannWindow() {
    std::vector<float> w(1280);
    for (int j = 0; j < 1280; ++j) w[j] = float(0.5 - 0.5 * std::cos(2 * M_PI * j / 1280));
    return w;
}

inline std::vector<float> codecHeadValues() {
    std::vector<float> all(1282 * 512 + 1282, 0.0f);
    for (int m = 0; m <= 160; ++m) all[static_cast<std::size_t>(4 * m * 512 + m)] = 1.0f;
    for (int b = 0; b < 641; ++b) all[static_cast<std::size_t>(1282 * 512 + b)] = -30.0f;
    const auto w = hannWindow();
    all.insert(all.end(), w.begin(), w.end());
    return all;
}

inline void writeFloats(const std::filesystem::path& path, const std::vector<float>& values) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
}

inline int textTone(int code0) { return 8 + (code0 % 150 + 150) % 150; }
inline int voiceTone(int code1) { return 1 + (code1 % 6 + 6) % 6; }

// What the codec stand-in got at its latest call, and the frames of every call.
struct CodecRecord {
    std::int64_t frames = 0;
    std::vector<float> mask;
    double rowsBefore = 0;  // its "k" state: rows decoded earlier in the stream
    std::vector<std::int64_t> calls;
};
inline CodecRecord& lastCodecCall() {
    static CodecRecord r;
    return r;
}

inline json codecFunction(std::int64_t n) {
    const std::int64_t o = 6 * n;
    return {{"name", "f" + std::to_string(n)},
            {"inputs", json::array({arrayFeature("lat48", {1, n, 48}), arrayFeature("mask", {1, o, o + 29}),
                                    arrayFeature("conv", {1, kStateWidth}), arrayFeature("k", {1, kStateWidth}),
                                    arrayFeature("v", {1, kStateWidth})})},
            {"outputs", json::array({arrayFeature("conv_out", {1, kStateWidth}), arrayFeature("k_out", {1, kStateWidth}),
                                     arrayFeature("v_out", {1, kStateWidth}), arrayFeature("hidden", {1, o, 512})})}};
}

inline cm::MLExecutorFactory codecExecutor() {
    const auto check = [](const cm::MLExecutorBundle& b) {
        standin::input(b, "lat48", {1, standin::kAny, 48}, cm::MLMultiArrayDataType::float16);
    };
    return standin::checkedFirst(check, cm::makeFunctionExecutor([](const std::map<std::string, cm::MLFeatureValue>& in,
                                                                    const cm::MLState*) {
        auto& faults = speechFaults();
        if (++faults.codecCalls == faults.codecFailsAtCall) {
            std::lock_guard lock(faults.mutex);
            faults.codecFailed = true;
            faults.failed.notify_all();
            throw std::runtime_error("codec stand-in failed");
        }
        const auto lat = *in.at("lat48").multiArrayValue();
        const std::int64_t n = lat.shape()[1], o = 6 * n;
        const auto conv = *in.at("conv").multiArrayValue(), vIn = *in.at("v").multiArrayValue();
        const bool consistent =
            double(vIn[0]) == double(conv[0]) && double(vIn[1]) * 6 == double((*in.at("k").multiArrayValue())[0]);
        const auto* l = lat.data<cm::Float16>();
        static constexpr int levels[4] = {8, 7, 6, 6}, places[4] = {1, 8, 56, 336};
        cm::MLMultiArray hidden({1, o, 512}, cm::MLMultiArrayDataType::float16);
        auto* h = hidden.data<cm::Float16>();
        for (std::int64_t i = 0; i < n; ++i) {
            int codes[2] = {0, 0};
            for (int j = 0; j < 2; ++j)
                for (int d = 0; d < 4; ++d) {
                    const int half = levels[d] / 2;
                    codes[j] += int(std::lround(float(l[i * 48 + 4 * j + d]) * half + half)) * places[d];
                }
            for (int r = 0; r < 6 && consistent; ++r) {
                h[(6 * i + r) * 512 + textTone(codes[0])] = cm::Float16(kCodecOn);
                h[(6 * i + r) * 512 + voiceTone(codes[1])] = cm::Float16(kCodecOn);
            }
        }
        const auto k = *in.at("k").multiArrayValue();
        auto& rec = lastCodecCall();
        rec.frames = n;
        rec.calls.push_back(n);
        const auto mask = *in.at("mask").multiArrayValue();
        rec.mask.assign(mask.data<cm::Float16>(), mask.data<cm::Float16>() + mask.count());
        rec.rowsBefore = k[0];
        cm::MLMultiArray convOut({1, kStateWidth}, cm::MLMultiArrayDataType::float16);
        cm::MLMultiArray kOut({1, kStateWidth}, cm::MLMultiArrayDataType::float16);
        cm::MLMultiArray vOut({1, kStateWidth}, cm::MLMultiArrayDataType::float16);
        convOut[0] = double(conv[0]) + 1;
        kOut[0] = double(k[0]) + double(o);
        vOut[0] = convOut[0];
        vOut[1] = double(vIn[1]) + double(n);
        return std::map<std::string, cm::MLFeatureValue>{
            {"hidden", hidden}, {"conv_out", convOut}, {"k_out", kOut}, {"v_out", vOut}};
    }));
}

inline void writeCodec(const std::filesystem::path& coreml, const std::vector<std::int64_t>& sizes = {1, 4, 25}) {
    json fns = json::array();
    for (auto n : sizes) fns.push_back(codecFunction(n));
    writeBundle(coreml, "CodecDecoder-fp16", {{"executor", "lfm3-codec"}, {"functions", fns}});
}

// What speech output adds to a model folder (CoreML depth decoder included).
inline void writeSpeechFiles(const std::filesystem::path& folder) {
    writeCodec(folder / "coreml");
    writeBundle(folder / "coreml", "DepthDecoder-fp16", depthBundle());
    writeDepthTables(folder / "assets" / "depth_tables.f16.bin");
    writeCodebook(folder / "assets" / "codebook_embedding.f16.bin");
    writeFloats(folder / "assets" / "codec_head.f32.bin", codecHeadValues());
}

// ---- Core AI bundles ----
// The language-model bundle answers like the CoreML stages, from its
// "keyCache" state (row signatures at their positions; every earlier position
// visible); "valueCache" counts runs and "convStates" rows, in place. The
// depth bundle answers like the CoreML depth stand-in, reading the pass of
// each codebook from "sched" (flat logits: the largest noise wins).

namespace ai = zov::platform::coreai;

inline json aiValue(const std::string& name, std::vector<std::int64_t> shape, const std::string& type = "float16") {
    return {{"name", name}, {"type", "ndArray"}, {"scalarType", type}, {"shape", shape}};
}

inline void writeAIBundle(const std::filesystem::path& file, const json& metadata) {
    std::filesystem::create_directories(file);
    std::ofstream(file / "metadata.json") << metadata.dump(1);
    std::ofstream(file / "main.mlirb") << "stand-in";
    std::ofstream(file / "main.hash") << "0";
}

inline json coreAILanguageBundle(const std::vector<std::string>& functions = {"prefill", "main", "hidden"},
                                 const std::vector<std::string>& states = {"keyCache", "valueCache", "convStates"}) {
    json st = json::array();
    for (const auto& s : states)
        st.push_back(aiValue(s, s == "convStates" ? std::vector<std::int64_t>{1, 4} : std::vector<std::int64_t>{1, -1, 4}));
    json fns = json::array();
    for (const auto& f : functions) {
        json outputs = json::array();
        if (f == "main") outputs.push_back(aiValue("logits", {1, -1, kVocab}));
        if (f == "hidden") outputs.push_back(aiValue("hidden", {1, -1, 2048}));
        fns.push_back({{"name", f},
                       {"inputs", json::array({aiValue("inputs_embeds", {1, -1, 2048}), aiValue("position_ids", {1, -1}, "int32")})},
                       {"outputs", outputs},
                       {"states", st}});
    }
    return {{"executor", "lfm3-coreai-lm"}, {"functions", fns}};
}

inline json coreAIDepthBundle() {
    return {{"executor", "lfm3-coreai-depth"},
            {"functions", json::array({{{"name", "depth_frame"},
                                        {"inputs", json::array({aiValue("h", {1, 2048}), aiValue("sched", {3, 12}),
                                                                aiValue("noise", {1, 24204}), aiValue("present", {1, 24204}),
                                                                aiValue("params", {4})})},
                                        {"outputs", json::array({aiValue("codes", {12}, "int32")})}}})}};
}

// Every run of the language bundle: (function, rows, positions given).
struct CoreAIRun {
    std::string function;
    std::int64_t rows = 0, positions = 0;
    bool operator==(const CoreAIRun&) const = default;
};
inline std::vector<CoreAIRun>& coreAIRuns() {
    static std::vector<CoreAIRun> runs;
    return runs;
}
// When set, runs wait here until released (tests of a run in flight).
struct CoreAIGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false, waiting = false;
};
inline CoreAIGate& coreAIGate() {
    static CoreAIGate g;
    return g;
}

class CoreAILanguageExecutor : public ai::AIExecutor {
public:
    void run(const std::string& function, const std::map<std::string, ai::NDArray>& inputs,
             const std::map<std::string, ai::NDArray>& states, const std::map<std::string, ai::NDArray>& outputs) override {
        {
            auto& g = coreAIGate();
            std::unique_lock lock(g.mutex);
            if (g.hold) {
                g.waiting = true;
                g.changed.notify_all();
                g.changed.wait(lock, [&] { return !g.hold; });
                g.waiting = false;
            }
        }
        const auto& x = inputs.at("inputs_embeds");
        const auto& positions = inputs.at("position_ids");
        const std::int64_t d = x.shape()[1], P = positions.shape()[1], base = P - d;
        coreAIRuns().push_back({function, d, P});
        const auto& key = states.at("keyCache");
        auto* cache = key.mutableView<cm::Float16>();
        const std::int64_t slots = key.shape()[1];
        for (std::int64_t i = 0; i < d; ++i)
            if (base + i < slots)
                for (int c = 0; c < 3; ++c) cache[(base + i) * 4 + c] = x.view<cm::Float16>()[i * 2048 + c];
        // "valueCache" and "convStates" both count the rows fed before (as
        // rows / 1024 and rows % 1024, exact in half floats): they must agree
        // with the positions, or the model answers the end.
        bool consistent = true;
        for (const char* name : {"valueCache", "convStates"}) {
            auto* count = states.at(name).mutableView<cm::Float16>();
            consistent = consistent && std::int64_t(float(count[0])) * 1024 + std::int64_t(float(count[1])) == base;
            count[0] = cm::Float16(float((base + d) / 1024));
            count[1] = cm::Float16(float((base + d) % 1024));
        }
        std::vector<cm::Float16> visible(static_cast<std::size_t>(P), cm::Float16(0.0f));
        const auto answer =
            consistent ? answerFromCache(cache, visible.data(), std::min(P, slots)) : StageAnswer{kEndId, 0, 0, true};
        if (auto it = outputs.find("hidden"); it != outputs.end())
            writeHidden(answer, it->second.mutableView<cm::Float16>() + (d - 1) * 2048);
        if (auto it = outputs.find("logits"); it != outputs.end()) {
            auto* l = it->second.mutableView<cm::Float16>() + (d - 1) * kVocab;
            for (std::int64_t v = 0; v < kVocab; ++v) l[v] = cm::Float16(-1.0f);
            l[answer.next] = cm::Float16(5.0f);
            l[kDecoyId] = cm::Float16(10.0f);
        }
    }
};

class CoreAIDepthExecutor : public ai::AIExecutor {
public:
    void run(const std::string&, const std::map<std::string, ai::NDArray>& inputs, const std::map<std::string, ai::NDArray>&,
             const std::map<std::string, ai::NDArray>& outputs) override {
        const auto* h = inputs.at("h").view<cm::Float16>();
        const auto* sched = inputs.at("sched").view<cm::Float16>();
        const auto* noise = inputs.at("noise").view<cm::Float16>();
        auto* codes = outputs.at("codes").mutableView<std::int32_t>();
        for (int c = 0; c < 12; ++c) {
            if (flatLogits()) {
                codes[c] = static_cast<std::int32_t>(
                    std::max_element(noise + c * 2017, noise + (c + 1) * 2017,
                                     [](cm::Float16 a, cm::Float16 b) { return float(a) < float(b); }) -
                    (noise + c * 2017));
                continue;
            }
            int pass = 0;
            for (int p = 0; p < 3; ++p)
                if (float(sched[p * 12 + c]) == 1.0f) pass = p;
            const int asked = int(float(h[3 + c]));
            codes[c] = c < 2 || asked == kEndOfAudio ? asked : 40 * pass + c;
        }
    }
};

// Both Core AI bundles under `coreAIFolder` ("lfm3-audio-2b-coreai" layout).
inline void writeCoreAIFolder(const std::filesystem::path& coreAIFolder) {
    writeAIBundle(coreAIFolder / "coreai" / "LFM3-Audio-u8b32-f16L20-23.aimodel", coreAILanguageBundle());
    writeAIBundle(coreAIFolder / "coreai" / "DepthDecoder-fp16-gpu.aimodel", coreAIDepthBundle());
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
    for (int id : {1, 6, 7, 128, int(kEndId), 124900, int(kDecoyId), int(kResumeAudioId)}) ids.push_back(id);
    writeEmbedding(folder / "assets" / "embed_tokens.f16.bin", ids);
    writeBackbone(coreml, folderFunctions());
    writeEncoder(coreml, {12, 96, 375}, "AudioEncoder-fp16");
}

inline void registerExecutors() {
    cm::registerExecutor("lfm3-encoder", "*", encoderExecutor());
    cm::registerExecutor("lfm3-stage", "*", stageExecutor(false));
    cm::registerExecutor("lfm3-stage-last", "*", stageExecutor(true));
    cm::registerExecutor("lfm3-head", "main", headExecutor());
    cm::registerExecutor("lfm3-depth", "*", depthExecutor());
    cm::registerExecutor("lfm3-codec", "*", codecExecutor());
    ai::registerExecutor("lfm3-coreai-lm", [](const ai::AIExecutorBundle&) { return std::make_shared<CoreAILanguageExecutor>(); });
    ai::registerExecutor("lfm3-coreai-depth", [](const ai::AIExecutorBundle&) { return std::make_shared<CoreAIDepthExecutor>(); });
}

}  // namespace zov::testing::lfm3
