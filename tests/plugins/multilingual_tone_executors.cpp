// Deterministic executors for the multilingual streaming model set, decoding
// tone-coded audio (tone_coding.hpp) from the mel the recogniser sent.
// Registered under the keys that tests/plugins/multilingual_tone_bundles.hpp
// writes into the bundles' metadata:
//
// - "multilingual-tone-encoder": "mel" [1, 128, total] whose first
//   "pre_encode_cache" (user-defined, default 9) frames are carried ->
//   "encoded" [1, D, (total - pre) / 8] (and "encoder_proj" [1, T, 640] when
//   declared). Tone k of a frame is one-hot at channel 32 s + k, where s is
//   the piece set the prompt id picks ("prompt_sets", "id:set,..."; unknown
//   ids pick set 0). The caches (explicit inputs, or the state buffers
//   "cache_channel" and "cache_time" when predicted with a state) hold at
//   element 0 the chunks encoded and at element 1 a fingerprint of the mel
//   frames the next chunk must carry (the chunk mel has one frame more than
//   the input takes, so the last pre - 1 input frames: the first pre - 1
//   carried ones); "cache_len" must be the count plus 1. When the
//   carried frames, the fingerprint or the count disagree (a cache not fed
//   back, fed twice, or a wrong carried mel) every tone comes out one channel
//   higher, so the text changes.
// - The fused step models ("-decoder-joint", "-decoder-joint-argmax",
//   "-decoder-joint-noencproj") emit the frame's token unless it is the
//   token fed (then the blank); they fold the token fed into "h_out" and
//   "c_out" (RecurrentState in tone_executor_support.hpp) and tag the state
//   with the token they answer. The bare decoder folds the same way, leaves
//   the state untagged and writes the token fed into "decoder_out" element
//   0; the bare joints compare the frame's token with "decoder".
// - A state that does not fit the token fed (a zero state fed to a fused
//   step with another token than the blank, h and c of different histories,
//   a token fed twice, a state tagged with another token, a follower of a
//   frame's run fed with a state that did not fold in the token before it;
//   the bare decoder marks the first kinds at "decoder_out" element 1 and
//   writes the token folded in before the one fed at element 2) turns the
//   frame's token into the next id, so the text changes.
// - With knob "burst" b above 1, a frame of token x holds x % b more tokens
//   after x (`runOf`), so one frame emits up to three tokens in a row.
// - "-joint-batched": the bare joint over K projected frames at once,
//   "encoder_proj" [1, K, 640] and "decoder" -> "logits" [1, K, 1, V].
// - Channel 32 s + k gives token 100 s + k + 1: one piece set per hundred.
//
// Knobs (user-defined metadata): those of tone_executor_support.hpp, plus
// "never_blank" ("1": every step emits the frame's token, or token 1 on a
// quiet frame), "strided" ("1": float outputs come back with padded strides),
// "deaf_chunks" ("a-b", encoder: every frame quiet while the chunks encoded
// before lie in a ... b; fresh caches count from 0, so a decode from reset
// state hears again) and "near_miss" ("token:near,...", joints: the logits
// are 10 for the choice and 7 for the near token of a coded token, so a
// bonus above 3 flips it; the near token counts as that token emitted).
//
// zov_multilingual_tone_calls(folder) answers the predictions made so far by
// the models loaded from one bundle folder, warm-ups included.
#include <algorithm>
#include <filesystem>
#include <mutex>

#include "tests/plugins/tone_executor_support.hpp"

using namespace zov::platform::coreml;
using namespace zov::testing::tone::support;
namespace tone = zov::testing::tone;

namespace {

using Inputs = std::map<std::string, MLFeatureValue>;
using Outputs = std::map<std::string, MLFeatureValue>;

struct CallCounts {
    std::mutex mutex;
    std::map<std::string, long long> calls;
};
CallCounts& callCounts() {
    static CallCounts counts;
    return counts;
}
void countCall(const std::filesystem::path& folder) {
    auto& c = callCounts();
    std::lock_guard lock(c.mutex);
    ++c.calls[folder.lexically_normal().string()];
}

// Predictions are counted by bundle folder before the knobs run.
template <class Fn>
std::shared_ptr<FunctionExecutor> counting(const MLExecutorBundle& bundle, const Knobs& knobs, Fn fn) {
    return FunctionExecutor::withState(knobs, [folder = bundle.folder, fn](const Inputs& in, const MLState* state) {
        countCall(folder);
        return fn(in, state);
    });
}

std::map<std::int64_t, std::int64_t> nearMisses(const Knobs& knobs) {
    std::map<std::int64_t, std::int64_t> near;
    if (auto it = knobs.user.find("near_miss"); it != knobs.user.end()) {
        std::stringstream s(it->second);
        std::string item;
        while (std::getline(s, item, ',')) {
            const auto colon = item.find(':');
            near[std::stoll(item.substr(0, colon))] = std::stoll(item.substr(colon + 1));
        }
    }
    return near;
}

std::pair<std::int64_t, std::int64_t> range(const Knobs& knobs, const char* key) {
    auto it = knobs.user.find(key);
    if (it == knobs.user.end()) return {1, 0};
    const auto dash = it->second.find('-');
    return {std::stoll(it->second.substr(0, dash)), std::stoll(it->second.substr(dash + 1))};
}

constexpr int kSetWidth = 32;

std::map<std::int64_t, int> promptSets(const Knobs& knobs) {
    std::map<std::int64_t, int> sets{{101, 0}, {1, 0}, {2, 1}, {3, 2}};
    if (auto it = knobs.user.find("prompt_sets"); it != knobs.user.end()) {
        sets.clear();
        std::stringstream s(it->second);
        std::string item;
        while (std::getline(s, item, ',')) {
            const auto colon = item.find(':');
            sets[std::stoll(item.substr(0, colon))] = std::stoi(item.substr(colon + 1));
        }
    }
    return sets;
}

// A copy with padded strides (the last dimension's rows three elements apart further).
MLMultiArray padded(const MLMultiArray& a) {
    const auto& shape = a.shape();
    Strides strides(shape.size(), 1);
    std::int64_t step = 1;
    for (size_t d = shape.size(); d-- > 0;) {
        strides[d] = step;
        step *= shape[d] + (d + 1 == shape.size() ? 3 : 0);
    }
    MLMultiArray out(shape, a.dataType(), strides);
    copyMultiArray(a, out);
    return out;
}

MLFeatureValue floatOutput(const MLMultiArray& a, bool strided) { return MLFeatureValue(strided ? padded(a) : a); }

bool flag(const Knobs& knobs, const char* key) { return knobs.user.count(key) && knobs.user.at(key) == "1"; }

MLExecutorFactory encoder() {
    return [](const MLExecutorBundle& bundle) -> std::shared_ptr<MLExecutor> {
        Knobs knobs(bundle);
        const std::int64_t D = declaredChannels(bundle, "encoded", 128);
        const int pre = knobs.integer("pre_encode_cache", 9);
        const bool proj = bundle.description.output("encoder_proj") != nullptr;
        const bool strided = flag(knobs, "strided");
        const auto sets = promptSets(knobs);
        const auto deaf = range(knobs, "deaf_chunks");
        return counting(bundle, knobs, [=](const Inputs& in, const MLState* state) {
            const MLMultiArray mel = arrayIn(in, "mel", 3);
            const std::int64_t total = mel.shape()[2];
            const std::int64_t T = std::max<std::int64_t>(0, (total - pre) / 8);
            // The caches: the state's buffers, else the explicit inputs (zeros when absent).
            auto cache = [&](const std::string& name) {
                if (state && state->hasBuffer(name)) return state->bufferUnlocked(name);
                auto it = in.find(name);
                if (it != in.end()) {
                    MLMultiArray copy(it->second.multiArrayValue()->shape(), MLMultiArrayDataType::float32);
                    copyMultiArray(*it->second.multiArrayValue(), copy);
                    return copy;
                }
                return MLMultiArray({1, 2}, MLMultiArrayDataType::float32);
            };
            MLMultiArray channel = cache("cache_channel"), time = cache("cache_time");
            const double count = channel[0].doubleValue();
            const double fingerprint = carriedFingerprint(mel, 0, pre - 1);
            const bool consistent = sameFingerprint(channel[1].doubleValue(), fingerprint) && time[0].doubleValue() == count && intIn(in, "cache_len") == count + 1;
            const auto set = sets.count(intIn(in, "prompt_id")) ? sets.at(intIn(in, "prompt_id")) : 0;

            MLMultiArray encoded({1, D, T}, MLMultiArrayDataType::float32);
            MLMultiArray projected({1, T, 640}, MLMultiArrayDataType::float32);
            const bool deafNow = count >= static_cast<double>(deaf.first) && count <= static_cast<double>(deaf.second);
            for (std::int64_t j = 0; j < T && !knobs.silent && !deafNow; ++j) {
                const int t = rawTone(mel, pre + j * 8, total);
                const std::int64_t c = t < 0 ? -1 : set * kSetWidth + t + (consistent ? 0 : 1);
                if (c >= 0 && c < D) {
                    encoded[{0, c, j}] = 1.0;
                    projected[{0, j, c}] = 1.0;
                } else {
                    encoded[{0, D - 1, j}] = 0.25;  // silence is not all zero
                }
            }
            // Next chunk: one more encoded, and the fingerprint of what it must carry.
            channel[0] = count + 1;
            channel[1] = carriedFingerprint(mel, total - (pre - 1), pre - 1);
            time[0] = count + 1;
            Outputs out{{"encoded", floatOutput(encoded, strided)}, {"cache_len_out", MLFeatureValue(scalarInt(static_cast<std::int64_t>(count) + 2))}};
            if (proj) out["encoder_proj"] = floatOutput(projected, strided);
            if (bundle.description.output("cache_channel_out")) {
                MLMultiArray c2(channel.shape(), MLMultiArrayDataType::float32), t2(time.shape(), MLMultiArrayDataType::float32);
                copyMultiArray(channel, c2);
                copyMultiArray(time, t2);
                out["cache_channel_out"] = MLFeatureValue(c2);
                out["cache_time_out"] = MLFeatureValue(t2);
            }
            return out;
        });
    };
}

// The frame's token: channel 32 s + k gives 100 s + k + 1; none for a quiet frame.
std::optional<std::int64_t> frameToken(const MLMultiArray& step, bool projected) {
    const std::int64_t D = step.shape()[projected ? 2 : 1];
    for (std::int64_t i = 0; i < D; ++i) {
        const double v = projected ? step[{0, 0, i}].doubleValue() : step[{0, i, 0}].doubleValue();
        if (v > 0.5) return (i / kSetWidth) * 100 + i % kSetWidth + 1;
    }
    return std::nullopt;
}

using NearMisses = std::map<std::int64_t, std::int64_t>;

// The tokens a frame of token x holds, in order: x alone, or with "burst" b
// above 1, x and x % b more (followers at 44 + x % 100 and 134 + x % 100,
// ids no piece set and no near miss uses); language tags stay alone.
std::vector<std::int64_t> runOf(std::int64_t x, int burst) {
    std::vector<std::int64_t> run{x};
    const std::int64_t more = burst > 1 && x % 100 != 30 ? std::min<std::int64_t>(x % burst, 2) : 0;
    for (std::int64_t i = 1; i <= more; ++i) run.push_back((i == 1 ? 44 : 134) + x % 100);
    return run;
}

// How a step reads its frame: the knobs, and what it knows of the state it was handed.
struct Reading {
    std::int64_t blank = 256;
    bool neverBlank = false;
    NearMisses near;
    int burst = 1;
};

// The emitted token for a frame token, the token fed and the token folded in
// before it (-1 for none): the frame's run from its start, the run's next
// token after the one fed, the blank after its last (a near token counts as
// its token). A follower of the run fed with a state that did not fold in the
// token before it is a broken state, as is one the caller found `broken`:
// the frame's token then reads one higher, so the text changes.
std::int64_t choose(std::optional<std::int64_t> candidate, std::int64_t last, std::int64_t before, const Reading& r,
                    bool broken = false) {
    if (candidate) {
        const auto run = runOf(*candidate, r.burst);
        const auto at = std::find(run.begin(), run.end(), last);
        if (at != run.end() && at != run.begin() && *(at - 1) != before) broken = true;
    }
    if (candidate && broken) *candidate += 1;
    if (r.neverBlank) return candidate.value_or(1);
    if (!candidate) return r.blank;
    if (auto it = r.near.find(*candidate); it != r.near.end() && it->second == last) return r.blank;
    const auto run = runOf(*candidate, r.burst);
    const auto at = std::find(run.begin(), run.end(), last);
    if (at == run.end()) return run.front();
    return at + 1 == run.end() ? r.blank : *(at + 1);
}

Reading readingOf(const Knobs& knobs) {
    Reading r;
    r.blank = knobs.integer("blank_idx", 256);
    r.neverBlank = flag(knobs, "never_blank");
    r.near = nearMisses(knobs);
    r.burst = knobs.integer("burst", 1);
    return r;
}

// One row of `size` logits: the choice on top, its near token three below
// when it has one. A token past the row is refused, never written.
void fillLogits(float* row, std::int64_t size, std::int64_t token, const NearMisses& near) {
    const auto put = [&](std::int64_t at, float value) {
        if (at < 0 || at >= size) throw CoreMLError("multilingual stand-in: token " + std::to_string(at) + " past the logits");
        row[at] = value;
    };
    if (near.empty()) {
        put(token, 1.0f);
        return;
    }
    put(token, 10.0f);
    if (auto it = near.find(token); it != near.end()) put(it->second, 7.0f);
}

MLMultiArray logits(std::int64_t token, std::int64_t blank, const NearMisses& near = {}) {
    MLMultiArray l({1, 1, 1, blank + 1}, MLMultiArrayDataType::float32);
    fillLogits(l.data<float>(), blank + 1, token, near);
    return l;
}

// One fused step: "encoder" or "encoder_proj", last token from h.
enum class Fused { logits, argmax, projected };
MLExecutorFactory fused(Fused kind) {
    return [kind](const MLExecutorBundle& bundle) -> std::shared_ptr<MLExecutor> {
        Knobs knobs(bundle);
        const Reading r = readingOf(knobs);
        const bool strided = flag(knobs, "strided");
        return counting(bundle, knobs, [=](const Inputs& in, const MLState*) {
            const MLMultiArray h = arrayIn(in, "h_in"), c = arrayIn(in, "c_in");
            const auto candidate = frameToken(arrayIn(in, kind == Fused::projected ? "encoder_proj" : "encoder", 3),
                                              kind == Fused::projected);
            const auto last = intIn(in, "token");
            const bool broken = !RecurrentState::consistent(last, h, c, r.blank, r.neverBlank);
            const std::int64_t token = choose(candidate, last, RecurrentState::lastFolded(h), r, broken);
            const auto it = r.near.find(token);
            auto [hOut, cOut] = RecurrentState::fold(last, h, c, token, it == r.near.end() ? -1 : it->second);
            Outputs out{{"h_out", MLFeatureValue(hOut)}, {"c_out", MLFeatureValue(cOut)}};
            if (kind == Fused::argmax) out["token_id"] = MLFeatureValue(scalarInt(token, {1, 1, 1}));
            else out["logits"] = floatOutput(logits(token, r.blank, r.near), strided);
            return out;
        });
    };
}

MLExecutorFactory decoder() {
    return [](const MLExecutorBundle& bundle) -> std::shared_ptr<MLExecutor> {
        Knobs knobs(bundle);
        const std::int64_t H = declaredChannels(bundle, "decoder_out", 640);
        const bool strided = flag(knobs, "strided");
        const bool neverBlank = flag(knobs, "never_blank");
        return counting(bundle, knobs, [=](const Inputs& in, const MLState*) {
            const auto token = intIn(in, "token");
            const MLMultiArray h = arrayIn(in, "h_in"), c = arrayIn(in, "c_in");
            MLMultiArray out({1, H, 1}, MLMultiArrayDataType::float32);
            out[0] = static_cast<double>(token);
            // A seed (the language tag) may go into a zero state: no start token required.
            out[1] = RecurrentState::consistent(token, h, c, std::nullopt, neverBlank) ? 0.0 : 1.0;
            out[2] = static_cast<double>(RecurrentState::lastFolded(h));
            auto [hOut, cOut] = RecurrentState::fold(token, h, c);
            return Outputs{{"decoder_out", floatOutput(out, strided)},
                           {"h_out", MLFeatureValue(hOut)},
                           {"c_out", MLFeatureValue(cOut)}};
        });
    };
}

MLExecutorFactory joint() {
    return [](const MLExecutorBundle& bundle) -> std::shared_ptr<MLExecutor> {
        Knobs knobs(bundle);
        const Reading r = readingOf(knobs);
        const bool strided = flag(knobs, "strided");
        return counting(bundle, knobs, [=](const Inputs& in, const MLState*) {
            const auto candidate = frameToken(arrayIn(in, "encoder", 3), false);
            const MLMultiArray decoder = arrayIn(in, "decoder");
            const auto last = static_cast<std::int64_t>(decoder[0].doubleValue());
            const auto before = static_cast<std::int64_t>(decoder[2].doubleValue());
            const std::int64_t token = choose(candidate, last, before, r, decoder[1].doubleValue() != 0);
            return Outputs{{"logits", floatOutput(logits(token, r.blank, r.near), strided)}};
        });
    };
}

// The bare joint over a window of projected frames: one row of logits per frame.
MLExecutorFactory batchedJoint() {
    return [](const MLExecutorBundle& bundle) -> std::shared_ptr<MLExecutor> {
        Knobs knobs(bundle);
        const Reading r = readingOf(knobs);
        const bool strided = flag(knobs, "strided");
        return counting(bundle, knobs, [=](const Inputs& in, const MLState*) {
            const MLMultiArray window = arrayIn(in, "encoder_proj", 3);
            const std::int64_t K = window.shape()[1], V = r.blank + 1;
            const MLMultiArray decoder = arrayIn(in, "decoder");
            const auto last = static_cast<std::int64_t>(decoder[0].doubleValue());
            const auto before = static_cast<std::int64_t>(decoder[2].doubleValue());
            const bool broken = decoder[1].doubleValue() != 0;
            MLMultiArray l({1, K, 1, V}, MLMultiArrayDataType::float32);
            MLMultiArray frame({1, 1, window.shape()[2]}, MLMultiArrayDataType::float32);
            for (std::int64_t i = 0; i < K; ++i) {
                for (std::int64_t j = 0; j < window.shape()[2]; ++j) frame[{0, 0, j}] = window[{0, i, j}].doubleValue();
                fillLogits(l.data<float>() + i * V, V, choose(frameToken(frame, true), last, before, r, broken), r.near);
            }
            return Outputs{{"logits", floatOutput(l, strided)}};
        });
    };
}

}  // namespace

ZOV_COREML_PLUGIN_ENTRY {
    registrar.add("multilingual-tone-encoder", "*", encoder());
    registrar.add("multilingual-tone-decoder", "*", decoder());
    registrar.add("multilingual-tone-joint", "*", joint());
    registrar.add("multilingual-tone-decoder-joint", "*", fused(Fused::logits));
    registrar.add("multilingual-tone-decoder-joint-argmax", "*", fused(Fused::argmax));
    registrar.add("multilingual-tone-decoder-joint-noencproj", "*", fused(Fused::projected));
    registrar.add("multilingual-tone-joint-batched", "*", batchedJoint());
}

extern "C" __attribute__((visibility("default"))) long long zov_multilingual_tone_calls(const char* folder) {
    auto& c = callCounts();
    std::lock_guard lock(c.mutex);
    auto it = c.calls.find(std::filesystem::path(folder).lexically_normal().string());
    return it == c.calls.end() ? 0 : it->second;
}
