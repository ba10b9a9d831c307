#pragma once
// Stand-in for the LS-EEND model "ls_eend_dih3_100ms", over mean-normalised
// log10 mel frames of the test voices (two steady tones each): undoing the
// running mean, a voice is active in an output frame when both its tone bands
// lie far above the stream's first frame (silence) in most of the frame's mel
// frames. The model keeps its memory in the state tensors only: "enc_scale"
// counts the mel frames, "enc_conv_cache" sums what undoes the running mean,
// "dec_kv" holds the slot of each voice (numbered by first appearance in the
// stream) and "cnn_window" the voices of the last `convDelay` frames, since
// every output frame reports the input frame `convDelay` frames earlier.
// Every state also carries the number of calls so far in its last value
// ("enc_scale": the mel frames those calls held); when they disagree on entry,
// one state was dropped, stale or doubled, and the model answers kUnsure for
// every slot of the chunk.
// Streams are expected to open with silence. A lost state, a lost output backing or a
// skipped warm-up therefore changes what the diarizer reports.
// Real weights cannot run here; this is what the tests run.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/coreml/executor.hpp"
#include "speech/audio/mel_spectrogram.hpp"
#include "tests/plugins/declared_features.hpp"
#include "tests/plugins/tone_voices.hpp"

namespace zov::test::lseend_voices {

using namespace platform::coreml;
namespace standin = zov::testing::standin;

inline constexpr double kAbove = 8.0;  // log10 units above the stream's first (silent) frame
inline constexpr float kActive = 0.9f;
inline constexpr float kInactive = 0.02f;
inline constexpr float kUnsure = 0.5f;
inline constexpr std::int64_t kMaxMels = 4096;

struct Geometry {
    std::int64_t chunkSize = 4, maxSpeakers = 4, sampleRate = 16000, maxNspks = 4, hopLength = 160, winLength = 400,
                 nMels = 128, contextSize = 7, subsampling = 10, convDelay = 2, nUnits = 8, nHeads = 2,
                 encNLayers = 1, decNLayers = 1, convKernelSize = 3;
    float frameDurationSeconds = 0.1f;

    std::int64_t melFrames() const { return (chunkSize - 1) * subsampling + 2 * contextSize + 1; }
    std::int64_t headDim() const { return nUnits / nHeads; }
    std::int64_t nFFT() const {
        std::int64_t n = 1;
        while (n < winLength) n *= 2;
        return n;
    }
    // The configuration JSON, keys in snake case or as field names.
    std::string configJson(bool snakeCase) const {
        auto k = [&](const char* snake, const char* camel) { return std::string("\"") + (snakeCase ? snake : camel) + "\": "; };
        auto i = [](std::int64_t v) { return std::to_string(v); };
        return "{" + k("chunk_size", "chunkSize") + i(chunkSize) + ", " + k("frame_duration_seconds", "frameDurationSeconds") +
               std::to_string(frameDurationSeconds) + ", " + k("max_speakers", "maxSpeakers") + i(maxSpeakers) + ", " +
               k("sample_rate", "sampleRate") + i(sampleRate) + ", " + k("max_nspks", "maxNspks") + i(maxNspks) + ", " +
               k("hop_length", "hopLength") + i(hopLength) + ", " + k("win_length", "winLength") + i(winLength) + ", " +
               k("n_mels", "nMels") + i(nMels) + ", " + k("context_size", "contextSize") + i(contextSize) + ", " +
               k("subsampling", "subsampling") + i(subsampling) + ", " + k("conv_delay", "convDelay") + i(convDelay) +
               ", " + k("n_units", "nUnits") + i(nUnits) + ", " + k("n_heads", "nHeads") + i(nHeads) + ", " +
               k("enc_n_layers", "encNLayers") + i(encNLayers) + ", " + k("dec_n_layers", "decNLayers") + i(decNLayers) +
               ", " + k("conv_kernel_size", "convKernelSize") + i(convKernelSize) + "}";
    }
    std::vector<std::pair<std::string, Shape>> states() const {
        return {{"enc_kv", {encNLayers, 1, nHeads, headDim(), headDim()}},
                {"enc_scale", {encNLayers, 1}},
                {"enc_conv_cache", {encNLayers, 1, convKernelSize, nUnits}},
                {"cnn_window", {1, nUnits, 2 * convDelay}},
                {"dec_kv", {decNLayers, maxNspks, nHeads, headDim(), headDim()}},
                {"dec_scale", {decNLayers, 1}}};
    }
};

inline std::string shapeText(const Shape& s) {
    std::string out = "[";
    for (std::size_t i = 0; i < s.size(); ++i) out += (i ? ", " : "") + std::to_string(s[i]);
    return out + "]";
}

// `config` is the text stored under the creator key "config" (none: no key).
inline std::string metadataJson(const Geometry& g, const std::optional<std::string>& config,
                                std::optional<Shape> probsShape = std::nullopt) {
    auto feature = [](const std::string& name, const Shape& shape) {
        return R"({"name": ")" + name + R"(", "type": "multiArray", "dataType": "float32", "shape": )" + shapeText(shape) + "}";
    };
    std::string inputs = feature("features", {1, g.melFrames(), g.nMels}) + ", " + feature("valid_mask", {g.chunkSize});
    std::string outputs = feature("probs", probsShape ? *probsShape : Shape{1, g.chunkSize, g.maxSpeakers});
    for (const auto& [name, shape] : g.states()) {
        inputs += ", " + feature(name, shape);
        outputs += ", " + feature(name + "_new", shape);
    }
    std::string meta;
    if (config) {
        std::string escaped;
        for (char c : *config) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
        meta = R"("metadata": {"userDefined": {"config": ")" + escaped + R"("}}, )";
    }
    return "{" + meta + R"("inputs": [)" + inputs + R"(], "outputs": [)" + outputs + "]}";
}

// Tone bands of every voice in a mel front end of `nMels` bands.
inline std::vector<int> toneBands(std::int64_t nFFT, std::int64_t nMels, std::int64_t sampleRate) {
    const auto bank = speech::AudioMelSpectrogram::createMelFilterbank(static_cast<int>(nFFT), static_cast<int>(nMels),
                                                                       static_cast<int>(sampleRate), 0,
                                                                       static_cast<float>(sampleRate) / 2);
    std::vector<int> out;
    for (const auto& v : voices::all())
        for (double f : {v.tone1, v.tone2}) {
            const auto bin = static_cast<std::size_t>(std::lround(f * static_cast<double>(nFFT) / static_cast<double>(sampleRate)));
            int best = 0;
            for (std::size_t m = 1; m < bank.size(); ++m)
                if (bank[m][bin] > bank[static_cast<std::size_t>(best)][bin]) best = static_cast<int>(m);
            out.push_back(best);
        }
    return out;
}

inline MLMultiArray copyOf(const MLMultiArray& a) {
    MLMultiArray b(a.shape(), MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < a.count(); ++i) b[i] = static_cast<double>(a[i]);
    return b;
}

class Executor : public MLExecutor {
public:
    explicit Executor(const MLExecutorBundle& bundle) : description_(bundle.description) {
        const auto& meta = description_.metadata.creatorDefined;
        const auto it = meta.find("config");
        const std::string config = it == meta.end() ? "" : it->second;
        context_ = configValue(config, "context_size", "contextSize", 7);
        // Everything predict indexes: the features' mel bands, the slots and
        // window, the probabilities it sizes, and an input behind each carried state.
        const std::int64_t nMels = standin::input(bundle, "features", {1, standin::kAny, standin::Extent::atLeast(1)})[2];
        standin::input(bundle, "cnn_window", standin::rank(3));
        for (const char* name : {"valid_mask", "dec_kv", "enc_scale", "enc_conv_cache"}) standin::arrayInput(bundle, name);
        standin::output(bundle, "probs", {1, standin::kAny, standin::kAny});
        for (const auto& o : description_.outputs) {
            if (o.name == "probs") continue;
            if (o.name.size() <= 4 || o.name.compare(o.name.size() - 4, 4, "_new") != 0)
                standin::refuseDescription(bundle, "output \"" + o.name + "\" carries no input");
            standin::arrayInput(bundle, o.name.substr(0, o.name.size() - 4));
        }
        // More bands are left to the loader to refuse; a prediction with them is refused.
        if (nMels <= kMaxMels) bands_ = toneBands(512, nMels, 16000);
    }

    std::map<std::string, MLFeatureValue> predict(const std::map<std::string, MLFeatureValue>& in, const MLState*) override {
        const MLMultiArray features = *in.at("features").multiArrayValue();
        const std::int64_t melFrames = features.shape()[1];
        // The loader refuses such a configuration before any prediction.
        if (context_ < 0 || context_ > melFrames) throw CoreMLError("LS-EEND stand-in: context size out of range");
        if (bands_.empty()) throw CoreMLError("LS-EEND stand-in: more mel bands than it reads");
        const std::int64_t chunk = in.at("valid_mask").multiArrayValue()->count();
        std::map<std::string, MLFeatureValue> out;
        MLMultiArray slots = copyOf(*in.at("dec_kv").multiArrayValue());
        MLMultiArray window = copyOf(*in.at("cnn_window").multiArrayValue());
        const std::int64_t delay = window.shape()[2] / 2;
        const std::int64_t subsampling = (melFrames - 1 - 2 * context_) / std::max<std::int64_t>(chunk - 1, 1);
        const auto& bands = bands_;

        const std::int64_t speakers = probsShape()[2];
        MLMultiArray probs(probsShape(), MLMultiArrayDataType::float32);
        // The features are each band's level minus the stream's running mean
        // so far; frame count and the sums that undo the mean live in state.
        MLMultiArray count = copyOf(*in.at("enc_scale").multiArrayValue());
        MLMultiArray sums = copyOf(*in.at("enc_conv_cache").multiArrayValue());
        std::map<std::string, MLMultiArray> carried;
        for (const auto& o : description_.outputs)
            if (o.name != "probs") {
                const std::string input = o.name.substr(0, o.name.size() - 4);  // drop "_new"
                carried[input] = input == "dec_kv" ? slots : input == "cnn_window" ? window
                                 : input == "enc_conv_cache"                       ? sums
                                 : input == "enc_scale"                            ? count
                                                                                   : copyOf(*in.at(input).multiArrayValue());
            }
        // The call counter each state holds in its last value (beyond what the
        // model keeps there); "enc_scale" counts the mel frames instead.
        const std::int64_t framesPerCall = melFramesPerCall(melFrames, chunk, subsampling);
        const auto counterAt = [&](const std::string& name, std::int64_t used) -> std::optional<std::int64_t> {
            const auto it = carried.find(name);
            if (it == carried.end() || it->second.count() <= used) return std::nullopt;
            return std::llround(static_cast<double>(it->second[it->second.count() - 1]));
        };
        const std::int64_t calls = counterAt("dec_scale", 0).value_or(0);
        bool consistent = std::llround(static_cast<double>(count[0])) == calls * framesPerCall;
        for (const auto& [name, used] : usedValues(delay))
            if (const auto c = counterAt(name, used)) consistent = consistent && *c == calls;
        for (std::int64_t j = 0; j < chunk; ++j) {
            // Voices of this input frame: heard in most of its mel frames.
            std::vector<std::int64_t> heard(voices::all().size(), 0);
            std::int64_t frames = 0;
            for (std::int64_t t = context_ + j * subsampling; t < context_ + (j + 1) * subsampling && t < melFrames; ++t) {
                ++frames;
                const double n = static_cast<double>(count[0]) + 1;
                count[0] = n;
                std::vector<double> level(bands.size());
                for (std::size_t b = 0; b < bands.size() && static_cast<std::int64_t>(b) < sums.count(); ++b) {
                    const double x = static_cast<double>(features[std::vector<std::int64_t>{0, t, bands[b]}]);
                    const auto at = static_cast<std::int64_t>(b);
                    if (n > 1) sums[at] = static_cast<double>(sums[at]) + x / (n - 1);
                    level[b] = x + static_cast<double>(sums[at]);  // the level above the stream's first frame
                }
                for (std::size_t v = 0; v < voices::all().size(); ++v)
                    heard[v] += level[2 * v] > kAbove && level[2 * v + 1] > kAbove;
            }
            int mask = 0;
            for (std::size_t v = 0; v < voices::all().size(); ++v)
                if (frames > 0 && 2 * heard[v] > frames) mask |= 1 << v;
            // Report the frame `delay` frames back; remember this one.
            int reported = mask;
            if (delay > 0) {
                reported = static_cast<int>(static_cast<double>(window[0]));
                for (std::int64_t k = 0; k + 1 < delay; ++k) window[k] = static_cast<double>(window[k + 1]);
                window[delay - 1] = mask;
            }
            for (std::int64_t s = 0; s < speakers && j < probs.shape()[1]; ++s)
                probs[std::vector<std::int64_t>{0, j, s}] = consistent ? kInactive : kUnsure;
            if (!consistent) continue;
            for (std::size_t v = 0; v < voices::all().size(); ++v) {
                if (!((reported >> v) & 1)) continue;
                auto slot = static_cast<std::int64_t>(static_cast<double>(slots[static_cast<std::int64_t>(v)]));
                if (slot == 0) {
                    std::int64_t used = 0;
                    for (std::size_t u = 0; u < voices::all().size(); ++u)
                        used += static_cast<double>(slots[static_cast<std::int64_t>(u)]) > 0;
                    if (used >= speakers) continue;
                    slot = used + 1;
                    slots[static_cast<std::int64_t>(v)] = static_cast<double>(slot);
                }
                if (j < probs.shape()[1]) probs[std::vector<std::int64_t>{0, j, slot - 1}] = kActive;
            }
        }
        out["probs"] = probs;
        for (auto& [name, array] : carried)
            if (name != "enc_scale" && array.count() > usedValues(delay)[name]) array[array.count() - 1] = calls + 1;
        for (const auto& o : description_.outputs) {
            if (o.name == "probs") continue;
            out[o.name] = carried.at(o.name.substr(0, o.name.size() - 4));
        }
        return out;
    }

private:
    // How many leading values of each state the model uses for itself.
    static std::map<std::string, std::int64_t> usedValues(std::int64_t delay) {
        const auto n = static_cast<std::int64_t>(voices::all().size());
        return {{"enc_kv", 0}, {"enc_conv_cache", 2 * n}, {"cnn_window", delay}, {"dec_kv", n}, {"dec_scale", 0}};
    }
    std::int64_t melFramesPerCall(std::int64_t melFrames, std::int64_t chunk, std::int64_t subsampling) const {
        std::int64_t n = 0;
        for (std::int64_t j = 0; j < chunk; ++j)
            for (std::int64_t t = context_ + j * subsampling; t < context_ + (j + 1) * subsampling && t < melFrames; ++t) ++n;
        return n;
    }
    static std::int64_t configValue(const std::string& text, const std::string& snake, const std::string& camel,
                                    std::int64_t fallback) {
        for (const auto& key : {snake, camel}) {
            const auto at = text.find("\"" + key + "\": ");
            if (at != std::string::npos) return std::stoll(text.substr(at + key.size() + 4));
        }
        return fallback;
    }
    const Shape& probsShape() const { return description_.output("probs")->multiArrayConstraint->shape; }
    MLModelDescription description_;
    std::int64_t context_ = 7;
    std::vector<int> bands_;
};

inline void registerExecutors() {
    registerExecutor("ls_eend_dih3_100ms", "*", [](const MLExecutorBundle& b) { return std::make_shared<Executor>(b); });
}
inline void unregisterExecutors() { unregisterExecutor("ls_eend_dih3_100ms", "*"); }

}  // namespace zov::test::lseend_voices
