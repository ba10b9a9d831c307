// Deterministic executors for the Parakeet TDT bundles, decoding tone-coded
// audio (tone_coding.hpp). Registered under the bundle stems ("Preprocessor",
// "Encoder", "Encoder_v2", "EncoderInt4", "Decoder", "Decoderv2",
// "JointDecision", "JointDecisionv3", "Jointerv2") and under the keys
// "tdt-tone-preprocessor", "tdt-tone-encoder", "tdt-tone-decoder" and
// "tdt-tone-joint" that test bundles name in their metadata.
//
// - Preprocessor: "audio_signal" [1, N], "audio_length" [1] -> "mel"
//   [1, 128, N/160 + 1] (the package's log-mel front end; frames from
//   "mel_length" = audio_length/160 + 1 on are zero) and "mel_length". When
//   its description also declares "encoder", it is a fused front end and
//   encodes as well.
// - Encoder (any function): "mel", "mel_length" -> "encoder" [1, H, ceil(M/8)]
//   and "encoder_length" = ceil(mel_length/8). A frame holding a tone becomes a
//   one-hot vector at the tone's index, with element H-2 its ordinal among the
//   window's tone frames (1, 2, ...); a silent frame is zero except its last
//   element, the number of silent frames from it on (at most 4).
// - Decoder: "targets", "target_length", "h_in", "c_in" -> "decoder"
//   [1, 640, 1] (element 0 the token fed, element 1 the tokens fed so far),
//   "h_out" (element 0 counts the tokens below 1024 fed since the state was
//   zeroed; blanks are 1024 and above), "c_out" (element 0 the last token).
// - Joint: "encoder_step", "decoder_step" -> "token_id" (the tone's token id
//   while fewer tokens were fed than the frame's ordinal, as a model that
//   knows what it already said; else the blank), "token_prob" (0.95 for
//   tokens, 0.99 for blanks), "duration" (bin 1 for tokens and spent tone
//   frames, the silent run for silence), and when declared "top_k_ids"
//   [label, label + 100, label + 200, blank] with "top_k_logits" [5, 4, 3, 1].
//   A state carried into the next window keeps its count, so tone executors
//   expect a fresh decoder state per window.
//   The blank id is the bundle's user-defined "blank_id" (else by stem: 8192
//   for JointDecisionv3, 3072 for Jointerv2, 1024 otherwise).
// - Knob: an encoder bundle's user-defined "fail_at" (comma-separated 1-based
//   call numbers of one loaded bundle, or "all") makes those calls throw.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "platform/coreml/executor.hpp"
#include "speech/audio/mel_spectrogram.hpp"
#include "tests/plugins/declared_features.hpp"
#include "tests/plugins/tone_coding.hpp"

using namespace zov::platform::coreml;
namespace tone = zov::testing::tone;
namespace standin = zov::testing::standin;

namespace {

constexpr int kMels = 128;
constexpr int kHop = 160;
constexpr int kSubsampling = 8;
// Log-mel level above which a frame holds a tone.
constexpr float kToneThreshold = -8.0f;

std::mutex& frontEndMutex() {
    static std::mutex m;
    return m;
}

zov::speech::AudioMelSpectrogram& frontEnd() {
    static zov::speech::AudioMelSpectrogram mel;
    return mel;
}

// The mel band in which each tone peaks.
const std::vector<int>& toneBands() {
    static const std::vector<int> bands = [] {
        std::lock_guard lock(frontEndMutex());
        std::vector<int> out;
        for (int k = 0; k < tone::toneCount(); ++k) {
            std::vector<float> probe = tone::synthesize({tone::tokenIdForTone(k)});
            auto r = frontEnd().computeFlat(probe);
            std::vector<double> sum(kMels, 0.0);
            for (int b = 0; b < kMels; ++b)
                for (int f = 2; f < r.numFrames - 2; ++f) sum[b] += r.mel[static_cast<size_t>(b * r.numFrames + f)];
            out.push_back(static_cast<int>(std::max_element(sum.begin(), sum.end()) - sum.begin()));
        }
        return out;
    }();
    return bands;
}

std::int64_t intValue(const MLMultiArray& a) { return static_cast<std::int64_t>(a[0].doubleValue()); }

// The hidden size of a declared [1, H, T] "encoder" output: H - 2 tone
// channels, then the ordinal and the silent run.
std::int64_t encoderHidden(const MLExecutorBundle& b, std::int64_t fallback) {
    return standin::declaredExtent(b, "encoder", 1, fallback, 2);
}

// An input of `rank` dimensions, as the stand-in indexes it.
MLMultiArray rankedInput(const std::map<std::string, MLFeatureValue>& inputs, const std::string& name, std::size_t rank) {
    const MLMultiArray a = *inputs.at(name).multiArrayValue();
    if (a.shape().size() != rank) throw CoreMLError("stand-in: input \"" + name + "\" is not of rank " + std::to_string(rank));
    return a;
}

struct Mel {
    MLMultiArray mel;
    MLMultiArray melLength;
};

Mel computeMel(const MLMultiArray& audio, std::int64_t audioLength) {
    const std::int64_t n = audio.shape().empty() ? 0 : audio.shape().back();
    std::vector<float> samples(static_cast<size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) samples[static_cast<size_t>(i)] = static_cast<float>(audio[i]);
    zov::speech::AudioMelSpectrogram::FlatResult r;
    {
        std::lock_guard lock(frontEndMutex());
        r = frontEnd().computeFlat(samples);
    }
    const int frames = r.numFrames;
    const std::int64_t valid = std::clamp<std::int64_t>(audioLength / kHop + 1, 0, frames);
    Mel out{MLMultiArray({1, kMels, frames}, MLMultiArrayDataType::float32),
            MLMultiArray({1}, MLMultiArrayDataType::int32)};
    float* p = out.mel.data<float>();
    for (int b = 0; b < kMels; ++b)
        for (int f = 0; f < frames; ++f)
            p[b * frames + f] = f < valid ? r.mel[static_cast<size_t>(b * frames + f)] : 0.0f;
    out.melLength.data<std::int32_t>()[0] = static_cast<std::int32_t>(valid);
    return out;
}

struct Encoded {
    MLMultiArray encoder;
    MLMultiArray encoderLength;
};

Encoded encode(const MLMultiArray& mel, std::int64_t melLength, std::int64_t hidden) {
    const std::int64_t M = mel.shape()[2];
    const std::int64_t T = (M + kSubsampling - 1) / kSubsampling;
    const std::int64_t validFrames = std::clamp<std::int64_t>((melLength + kSubsampling - 1) / kSubsampling, 0, T);
    const auto& bands = toneBands();
    std::vector<int> toneOfFrame(static_cast<size_t>(T), -1);
    std::vector<int> toneMelFrames(static_cast<size_t>(T), 0);  // mel frames loud in the tone's band
    for (std::int64_t j = 0; j < validFrames; ++j) {
        const std::int64_t first = j * kSubsampling + 1;
        const std::int64_t last = std::min<std::int64_t>(j * kSubsampling + 6, melLength - 1);
        if (last < first) continue;
        std::vector<double> mean(kMels, 0.0);
        for (int b = 0; b < kMels; ++b) {
            for (std::int64_t f = first; f <= last; ++f) mean[static_cast<size_t>(b)] += mel[{0, b, f}].doubleValue();
            mean[static_cast<size_t>(b)] /= static_cast<double>(last - first + 1);
        }
        const int band = static_cast<int>(std::max_element(mean.begin(), mean.end()) - mean.begin());
        if (mean[static_cast<size_t>(band)] < kToneThreshold) continue;
        int best = -1, bestDistance = 2;
        for (size_t k = 0; k < bands.size(); ++k) {
            const int d = std::abs(bands[k] - band);
            if (d < bestDistance) {
                bestDistance = d;
                best = static_cast<int>(k);
            }
        }
        toneOfFrame[static_cast<size_t>(j)] = best;
        if (best < 0) continue;
        int count = 0;
        for (std::int64_t f = first; f <= last; ++f)
            count += mel[{0, bands[static_cast<size_t>(best)], f}].doubleValue() >= kToneThreshold ? 1 : 0;
        toneMelFrames[static_cast<size_t>(j)] = count;
    }
    // A window that starts between two 80 ms frames splits every tone over
    // two frames; when two neighbours hear the same tone and together hold no
    // more than one frame of it (with the bleed of the mel windows), it is one tone, heard in the fuller frame.
    for (std::int64_t j = 0; j + 1 < validFrames; ++j) {
        const auto a = static_cast<size_t>(j), b = a + 1;
        if (toneOfFrame[a] < 0 || toneOfFrame[a] != toneOfFrame[b] || toneMelFrames[a] + toneMelFrames[b] > 10)
            continue;
        toneOfFrame[toneMelFrames[a] > toneMelFrames[b] ? b : a] = -1;
        ++j;
    }
    Encoded out{MLMultiArray({1, hidden, T}, MLMultiArrayDataType::float32),
                MLMultiArray({1}, MLMultiArrayDataType::int32)};
    float* p = out.encoder.data<float>();
    int ordinal = 0;
    for (std::int64_t j = 0; j < T; ++j) {
        const int k = toneOfFrame[static_cast<size_t>(j)];
        if (k >= 0 && k < hidden - 2) {
            p[k * T + j] = 1.0f;
            p[(hidden - 2) * T + j] = static_cast<float>(++ordinal);
            continue;
        }
        int run = 0;
        while (run < 4 && j + run < T && toneOfFrame[static_cast<size_t>(j + run)] < 0) ++run;
        p[(hidden - 1) * T + j] = static_cast<float>(run);
    }
    out.encoderLength.data<std::int32_t>()[0] = static_cast<std::int32_t>(validFrames);
    return out;
}

MLExecutorFactory preprocessor() {
    return [](const MLExecutorBundle& bundle) {
        const bool fused = bundle.description.output("encoder") != nullptr;
        const std::int64_t hidden = encoderHidden(bundle, 512);
        return makeFunctionExecutor([fused, hidden](const auto& inputs, const MLState*) {
            const MLMultiArray audio = *inputs.at("audio_signal").multiArrayValue();
            const std::int64_t length = intValue(*inputs.at("audio_length").multiArrayValue());
            Mel m = computeMel(audio, length);
            std::map<std::string, MLFeatureValue> out{{"mel", MLFeatureValue(m.mel)},
                                                      {"mel_length", MLFeatureValue(m.melLength)}};
            if (fused) {
                Encoded e = encode(m.mel, intValue(m.melLength), hidden);
                out["encoder"] = MLFeatureValue(e.encoder);
                out["encoder_length"] = MLFeatureValue(e.encoderLength);
            }
            return out;
        })(bundle);
    };
}

// Encoder calls of one loaded bundle that throw: the user-defined "fail_at"
// (comma-separated 1-based call numbers, or "all").
struct EncoderFailures {
    std::set<int> calls;
    bool all = false;
    std::shared_ptr<std::atomic<int>> made = std::make_shared<std::atomic<int>>(0);

    explicit EncoderFailures(const MLExecutorBundle& bundle) {
        const auto& user = bundle.description.metadata.creatorDefined;
        auto it = user.find("fail_at");
        if (it == user.end()) return;
        if (it->second == "all") all = true;
        std::stringstream s(it->second);
        std::string item;
        while (!all && std::getline(s, item, ',')) calls.insert(std::stoi(item));
    }
    void count() const {
        const int n = ++*made;
        if (all || calls.count(n)) throw CoreMLError("stand-in encoder call " + std::to_string(n) + " failed");
    }
};

MLExecutorFactory encoder() {
    return [](const MLExecutorBundle& bundle) {
        const std::int64_t hidden = encoderHidden(bundle, 1024);
        const EncoderFailures failures(bundle);
        return makeFunctionExecutor([hidden, failures](const auto& inputs, const MLState*) {
            failures.count();
            const MLMultiArray mel = rankedInput(inputs, "mel", 3);
            const std::int64_t melLength = intValue(*inputs.at("mel_length").multiArrayValue());
            Encoded e = encode(mel, melLength, hidden);
            return std::map<std::string, MLFeatureValue>{{"encoder", MLFeatureValue(e.encoder)},
                                                         {"encoder_length", MLFeatureValue(e.encoderLength)}};
        })(bundle);
    };
}

MLExecutorFactory decoder() {
    return makeFunctionExecutor([](const auto& inputs, const MLState*) {
        const int token = static_cast<int>(intValue(*inputs.at("targets").multiArrayValue()));
        const MLMultiArray h = *inputs.at("h_in").multiArrayValue();
        const MLMultiArray c = *inputs.at("c_in").multiArrayValue();
        // Computed in full before anything is written: the caller may back
        // h_out and c_out with the very arrays it passed as h_in and c_in.
        MLMultiArray hOut(h.shape(), MLMultiArrayDataType::float32);
        MLMultiArray cOut(c.shape(), MLMultiArrayDataType::float32);
        copyMultiArray(h, hOut);
        copyMultiArray(c, cOut);
        if (token < 1024) hOut[0] = h[0].doubleValue() + 1.0;
        cOut[0] = static_cast<double>(token);
        MLMultiArray projection({1, 640, 1}, MLMultiArrayDataType::float32);
        projection[0] = static_cast<double>(token);
        projection[1] = hOut[0].doubleValue();
        return std::map<std::string, MLFeatureValue>{
            {"decoder", MLFeatureValue(projection)}, {"h_out", MLFeatureValue(hOut)}, {"c_out", MLFeatureValue(cOut)}};
    });
}

int blankIdFor(const MLExecutorBundle& bundle) {
    const auto& user = bundle.description.metadata.creatorDefined;
    if (auto it = user.find("blank_id"); it != user.end()) return std::stoi(it->second);
    const std::string stem = bundle.folder.stem().string();
    if (stem == "JointDecisionv3") return 8192;
    if (stem == "Jointerv2") return 3072;
    return 1024;
}

MLExecutorFactory joint() {
    return [](const MLExecutorBundle& bundle) {
        const int blank = blankIdFor(bundle);
        const bool topK = bundle.description.output("top_k_ids") != nullptr;
        return makeFunctionExecutor([blank, topK](const auto& inputs, const MLState*) {
            const MLMultiArray step = rankedInput(inputs, "encoder_step", 3);
            const MLMultiArray decoderStep = *inputs.at("decoder_step").multiArrayValue();
            const std::int64_t hidden = step.shape()[1];
            int best = -1;
            double bestValue = 0.5;
            for (std::int64_t k = 0; k < hidden - 2; ++k) {
                const double v = step[{0, k, 0}].doubleValue();
                if (v >= bestValue) {
                    bestValue = v;
                    best = static_cast<int>(k);
                }
            }
            const bool isTone = best >= 0 && best < tone::toneCount();
            const double ordinal = step[{0, hidden - 2, 0}].doubleValue();
            const bool isToken = isTone && decoderStep[{0, 1, 0}].doubleValue() < ordinal;
            const int label = isToken ? tone::tokenIdForTone(best) : blank;
            int durationBin = 1;
            if (!isTone) durationBin = std::clamp(static_cast<int>(step[{0, hidden - 1, 0}].doubleValue()), 1, 4);
            MLMultiArray id({1, 1, 1}, MLMultiArrayDataType::int32);
            MLMultiArray prob({1, 1, 1}, MLMultiArrayDataType::float32);
            MLMultiArray duration({1, 1, 1}, MLMultiArrayDataType::int32);
            id.data<std::int32_t>()[0] = label;
            prob.data<float>()[0] = isToken ? 0.95f : 0.99f;
            duration.data<std::int32_t>()[0] = durationBin;
            std::map<std::string, MLFeatureValue> out{{"token_id", MLFeatureValue(id)},
                                                      {"token_prob", MLFeatureValue(prob)},
                                                      {"duration", MLFeatureValue(duration)}};
            if (topK) {
                MLMultiArray ids({1, 1, 4}, MLMultiArrayDataType::int32);
                MLMultiArray logits({1, 1, 4}, MLMultiArrayDataType::float32);
                const int candidates[4] = {label, label + 100, label + 200, blank};
                const float values[4] = {5, 4, 3, 1};
                for (int i = 0; i < 4; ++i) {
                    ids.data<std::int32_t>()[i] = isToken ? candidates[i] : (i == 0 ? blank : i);
                    logits.data<float>()[i] = isToken ? values[i] : (i == 0 ? 5.0f : 1.0f);
                }
                out["top_k_ids"] = MLFeatureValue(ids);
                out["top_k_logits"] = MLFeatureValue(logits);
            }
            return out;
        })(bundle);
    };
}

}  // namespace

ZOV_COREML_PLUGIN_ENTRY {
    registrar.add("tdt-tone-preprocessor", "*", preprocessor());
    registrar.add("tdt-tone-encoder", "*", encoder());
    registrar.add("tdt-tone-decoder", "*", decoder());
    registrar.add("tdt-tone-joint", "*", joint());
    registrar.add("Preprocessor", "*", preprocessor());
    for (const char* stem : {"Encoder", "Encoder_v2", "EncoderInt4"}) registrar.add(stem, "*", encoder());
    for (const char* stem : {"Decoder", "Decoderv2"}) registrar.add(stem, "*", decoder());
    for (const char* stem : {"JointDecision", "JointDecisionv3", "Jointerv2"}) registrar.add(stem, "*", joint());
}
