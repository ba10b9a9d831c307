#pragma once
// What the tone-decoding stand-in executors share: the mel band of each tone
// in the shared front end, reading a tone frame from raw log-mel, the knobs
// every bundle may carry (user-defined metadata), and small array helpers.
// Header-only; included by the executor plugins.
//
// Knobs: "fail_at" (comma-separated 1-based prediction numbers of one loaded
// model that throw), "drop_output" (an output answered as a number instead of
// an array; only at the 1-based predictions of "drop_output_at" when given),
// "silent" ("1": encoder outputs all zero).
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/coreml/executor.hpp"
#include "speech/audio/mel_spectrogram.hpp"
#include "tests/plugins/declared_features.hpp"
#include "tests/plugins/standin_inputs.hpp"
#include "tests/plugins/tone_coding.hpp"

namespace zov::testing::tone::support {

using namespace zov::platform::coreml;

inline constexpr int kMels = 128;
inline constexpr float kToneThreshold = -8.0f;

// The mel band in which each tone peaks (raw log-mel of the shared front end).
inline const std::vector<int>& toneBands() {
    static const std::vector<int> bands = [] {
        zov::speech::AudioMelSpectrogram mel;
        std::vector<int> out;
        for (int k = 0; k < tone::toneCount(); ++k) {
            auto r = mel.computeFlat(tone::synthesize({tone::tokenIdForTone(k)}));
            std::vector<double> sum(kMels, 0.0);
            for (int b = 0; b < kMels; ++b)
                for (int f = 2; f < r.numFrames - 2; ++f) sum[b] += r.mel[static_cast<size_t>(b * r.numFrames + f)];
            out.push_back(static_cast<int>(std::max_element(sum.begin(), sum.end()) - sum.begin()));
        }
        return out;
    }();
    return bands;
}

inline int nearestTone(int band, int tolerance) {
    const auto& bands = toneBands();
    int best = -1, bestDistance = tolerance + 1;
    for (size_t k = 0; k < bands.size(); ++k) {
        const int d = std::abs(bands[k] - band);
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(k);
        }
    }
    return best;
}

// The tone of the 80 ms tone frame whose mel frames start at `first` (raw log-mel), or -1.
inline int rawTone(const MLMultiArray& mel, std::int64_t first, std::int64_t frames) {
    const std::int64_t lo = first + 1, hi = std::min(first + 6, frames - 1);
    if (hi < lo) return -1;
    std::vector<double> mean(kMels, 0.0);
    for (int b = 0; b < kMels; ++b) {
        for (std::int64_t f = lo; f <= hi; ++f) mean[b] += mel[{0, b, f}].doubleValue();
        mean[b] /= static_cast<double>(hi - lo + 1);
    }
    const int band = static_cast<int>(std::max_element(mean.begin(), mean.end()) - mean.begin());
    if (mean[band] < kToneThreshold) return -1;
    return nearestTone(band, 1);
}

// A fingerprint of `count` mel frames from `from`: what an encoder that
// carries frames into the next chunk records in its cache, to check them then.
inline double carriedFingerprint(const MLMultiArray& mel, std::int64_t from, std::int64_t count) {
    double sum = 0;
    for (int b = 0; b < kMels; ++b)
        for (std::int64_t f = from; f < from + count; ++f) sum += mel[{0, b, f}].doubleValue();
    return sum;
}
// Equal as far as a 32-bit float cache keeps the fingerprint.
inline bool sameFingerprint(double stored, double fingerprint) {
    return std::abs(stored - fingerprint) <= 1e-3 * std::max(1.0, std::abs(fingerprint));
}

struct Knobs {
    std::set<int> failAt;
    std::string dropOutput;
    std::set<int> dropAt;  // empty: every prediction
    bool silent = false;
    std::map<std::string, std::string> user;
    std::shared_ptr<std::atomic<int>> predictions = std::make_shared<std::atomic<int>>(0);

    explicit Knobs(const MLExecutorBundle& bundle) : user(bundle.description.metadata.creatorDefined) {
        if (auto it = user.find("fail_at"); it != user.end()) {
            std::stringstream s(it->second);
            std::string item;
            while (std::getline(s, item, ',')) failAt.insert(std::stoi(item));
        }
        if (auto it = user.find("drop_output"); it != user.end()) dropOutput = it->second;
        if (auto it = user.find("drop_output_at"); it != user.end()) {
            std::stringstream s(it->second);
            std::string item;
            while (std::getline(s, item, ',')) dropAt.insert(std::stoi(item));
        }
        silent = user.count("silent") && user.at("silent") == "1";
    }
    int integer(const std::string& key, int fallback) const {
        auto it = user.find(key);
        return it == user.end() ? fallback : std::stoi(it->second);
    }
    // Counts the prediction and throws when a knob says so.
    int count() const {
        const int n = ++*predictions;
        if (failAt.count(n)) throw CoreMLError("stand-in prediction " + std::to_string(n) + " failed");
        return n;
    }
    std::map<std::string, MLFeatureValue> finish(int n, std::map<std::string, MLFeatureValue> out) const {
        // Not a multi-array: to the recogniser the output is missing.
        if (!dropOutput.empty() && (dropAt.empty() || dropAt.count(n))) out[dropOutput] = MLFeatureValue::withDouble(0);
        return out;
    }
};

// The channels D of a declared [1, D, T] output the stand-in makes as its
// own [1, D, T] arrays, or `fallback`.
inline std::int64_t declaredChannels(const MLExecutorBundle& b, const std::string& output, std::int64_t fallback) {
    return standin::declaredExtent(b, output, 1, fallback);
}

// A copy of `cache` with element 0 one higher: chunks encoded so far.
inline MLMultiArray counted(const MLMultiArray& cache, double add = 1) {
    MLMultiArray out(cache.shape(), cache.dataType());
    copyMultiArray(cache, out);
    out[0] = cache[0].doubleValue() + add;
    return out;
}

class FunctionExecutor : public MLExecutor {
public:
    using Fn = std::function<std::map<std::string, MLFeatureValue>(const std::map<std::string, MLFeatureValue>&)>;
    using StateFn =
        std::function<std::map<std::string, MLFeatureValue>(const std::map<std::string, MLFeatureValue>&, const MLState*)>;
    FunctionExecutor(Knobs knobs, Fn fn)
        : knobs_(std::move(knobs)), fn_([fn = std::move(fn)](const auto& in, const MLState*) { return fn(in); }) {}
    // For a model that keeps state: the function gets the prediction's state (or null).
    static std::shared_ptr<FunctionExecutor> withState(Knobs knobs, StateFn fn) {
        auto e = std::make_shared<FunctionExecutor>(std::move(knobs), Fn());
        e->fn_ = std::move(fn);
        return e;
    }
    std::map<std::string, MLFeatureValue> predict(const std::map<std::string, MLFeatureValue>& inputs,
                                                  const MLState* state) override {
        const int n = knobs_.count();
        return knobs_.finish(n, fn_(inputs, state));
    }

private:
    Knobs knobs_;
    StateFn fn_;
};

inline MLMultiArray arrayIn(const std::map<std::string, MLFeatureValue>& inputs, const std::string& name) {
    return standin::in(inputs, name);
}
// One of `rank` dimensions (indexed by dimension).
inline MLMultiArray arrayIn(const std::map<std::string, MLFeatureValue>& inputs, const std::string& name, std::size_t rank) {
    return standin::in(inputs, name, rank);
}
inline std::int64_t intIn(const std::map<std::string, MLFeatureValue>& inputs, const std::string& name) {
    return static_cast<std::int64_t>(arrayIn(inputs, name)[0].doubleValue());
}

inline MLMultiArray scalarInt(std::int64_t v, Shape shape = {1}) {
    MLMultiArray a(shape, MLMultiArrayDataType::int32);
    a.data<std::int32_t>()[0] = static_cast<std::int32_t>(v);
    return a;
}


// The prediction network's recurrent state as a running fingerprint of the
// tokens fed since it was zeroed. h holds at element 0 the tokens folded in,
// at 1 an order-sensitive hash of them, at 2 the last one (plus 1), at 3
// and 4 a tag: the token (plus 1) a step emitted together with this state and
// another the host may pick in its place (a near miss a bias may prefer), 0
// when the step that made it emitted nothing it knew of, and at 5 the token
// folded in before the last one (plus 1), so a stand-in that knows which
// token must precede the one fed can tell a state from before that token
// (`lastFolded`). c holds the negated count,
// hash and last token, so h and c fed the other way round, one of them left
// behind or advanced alone, read as a broken state. Values stay whole numbers
// below 2^24, exact in 32-bit floats.
struct RecurrentState {
    static constexpr double kModulus = 65521;

    // Whether (token, h, c) is what a host that keeps the state right feeds:
    // h and c of one history, a zero state fed the start token (when one is
    // given; a prediction network may also be seeded with another), the token
    // fed not already folded in (tone joints never emit one token twice in a
    // row, unless `repeats`) and, when the state is tagged, the token it was
    // emitted with.
    static bool consistent(std::int64_t token, const MLMultiArray& h, const MLMultiArray& c,
                           std::optional<std::int64_t> start, bool repeats = false) {
        if (h.count() < 4 || c.count() < 3) return false;
        for (int i = 0; i < 3; ++i)
            if (c[i].doubleValue() != -h[i].doubleValue()) return false;
        const double count = h[0].doubleValue(), last = h[2].doubleValue(), tag = h[3].doubleValue();
        if (count == 0) return last == 0 && h[1].doubleValue() == 0 && tag == 0 && (!start || token == *start);
        if (!repeats && last == static_cast<double>(token + 1)) return false;
        return tag == 0 || tag == static_cast<double>(token + 1) ||
               (h.count() > 4 && h[4].doubleValue() == static_cast<double>(token + 1));
    }
    // The state after feeding `token`, tagged with the token emitted along with it (or none).
    static std::pair<MLMultiArray, MLMultiArray> fold(std::int64_t token, const MLMultiArray& h, const MLMultiArray& c,
                                                       std::optional<std::int64_t> emitted = std::nullopt,
                                                       std::int64_t alternative = -1) {
        MLMultiArray hOut(h.shape(), MLMultiArrayDataType::float32), cOut(c.shape(), MLMultiArrayDataType::float32);
        copyMultiArray(h, hOut);
        copyMultiArray(c, cOut);
        const double code = std::fmod(static_cast<double>(token + 1), kModulus);
        const double values[6] = {h[0].doubleValue() + 1, std::fmod(h[1].doubleValue() * 31 + code, kModulus),
                                  static_cast<double>(token + 1), emitted ? static_cast<double>(*emitted + 1) : 0.0,
                                  emitted && alternative >= 0 ? static_cast<double>(alternative + 1) : 0.0,
                                  h[2].doubleValue()};
        for (int i = 0; i < 6 && i < hOut.count(); ++i) hOut[i] = values[i];
        for (int i = 0; i < 3 && i < cOut.count(); ++i) cOut[i] = -values[i];
        return {hOut, cOut};
    }
    // The last token folded into `h`; -1 for a zero state.
    static std::int64_t lastFolded(const MLMultiArray& h) {
        return h.count() > 2 && h[0].doubleValue() > 0 ? static_cast<std::int64_t>(h[2].doubleValue()) - 1 : -1;
    }
    // The fingerprint a host should hold after feeding `tokens` from a zero state, for tests.
    static std::array<double, 3> expected(const std::vector<std::int64_t>& tokens) {
        std::array<double, 3> v{0, 0, 0};
        for (auto t : tokens) v = {v[0] + 1, std::fmod(v[1] * 31 + std::fmod(static_cast<double>(t + 1), kModulus), kModulus),
                                   static_cast<double>(t + 1)};
        return v;
    }
};

inline MLMultiArray oneHotLogits(std::int64_t index, std::int64_t size) {
    MLMultiArray logits({1, 1, 1, size}, MLMultiArrayDataType::float32);
    if (index >= 0 && index < size) logits.data<float>()[index] = 1.0f;
    return logits;
}


}  // namespace zov::testing::tone::support
