#pragma once
// CTC models that decode tone-coded audio (tests/plugins/tone_coding.hpp):
// a front end that measures each tone's power per 80 ms frame and an encoder
// whose CTC head emits the token of the loudest tone, or the blank in
// silence. Registered in-process; bundles point at them by executor key.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/coreml/executor.hpp"
#include "tests/plugins/tone_coding.hpp"

namespace zov::speech::testing {

namespace coreml = zov::platform::coreml;
namespace tone = zov::testing::tone;

inline constexpr int kToneFrames = 188;  // 240,000 samples in frames of 1,280 (last one partial)

// Token pieces of the tone vocabulary: id 0 "<unk>", id 1 "▁", then letters,
// then "I" (a tone of its own, so a recogniser can write the capital).
inline const std::string kToneLetters = "abcdeghijklnoprstuvy";
inline int capitalIId() { return 2 + static_cast<int>(kToneLetters.size()); }
inline int toneVocabularySize() { return capitalIId() + 1; }
inline int letterId(char c) { return 2 + static_cast<int>(kToneLetters.find(c)); }

inline nlohmann::json toneVocabJson() {
    nlohmann::json v = nlohmann::json::object();
    v["0"] = "<unk>";
    v["1"] = "\xE2\x96\x81";
    for (std::size_t i = 0; i < kToneLetters.size(); ++i) v[std::to_string(i + 2)] = std::string(1, kToneLetters[i]);
    v[std::to_string(capitalIId())] = "I";
    return v;
}

inline nlohmann::json toneTokenizerJson() {
    nlohmann::json vocab = nlohmann::json::object();
    vocab["<unk>"] = 0;
    vocab["\xE2\x96\x81"] = 1;
    for (std::size_t i = 0; i < kToneLetters.size(); ++i) vocab[std::string(1, kToneLetters[i])] = static_cast<int>(i + 2);
    return {{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}}};
}

inline nlohmann::json arrayFeature(const std::string& name, const std::string& type, std::vector<long long> shape) {
    return {{"name", name}, {"type", "multiArray"}, {"dataType", type}, {"shape", shape}};
}

inline std::string melMetadata() {
    nlohmann::json m{{"executor", "ctc-tone-mel"},
                     {"inputs", {arrayFeature("audio", "float32", {1, 240000}), arrayFeature("audio_length", "int32", {1})}},
                     {"outputs", {arrayFeature("melspectrogram_features", "float32", {1, tone::toneCount(), kToneFrames}),
                                  arrayFeature("mel_length", "int32", {1})}}};
    return m.dump();
}

inline std::string encoderMetadata(int outputWidth) {
    nlohmann::json m{{"executor", "ctc-tone-encoder"},
                     {"inputs", {arrayFeature("melspectrogram_features", "float32", {1, tone::toneCount(), kToneFrames}),
                                 arrayFeature("mel_length", "int32", {1}), arrayFeature("input_1", "float16", {1, 1, 1, 1})}},
                     {"outputs", {arrayFeature("ctc_head_raw_output", "float32", {1, kToneFrames, outputWidth})}}};
    return m.dump();
}

// The executors as factories, for registering in-process or from a plugin.
inline coreml::MLExecutorFactory toneCtcMelFactory() {
    return coreml::makeFunctionExecutor([](const auto& in, const auto*) {
        auto audio = *in.at("audio").multiArrayValue();
        const int length = static_cast<int>((*in.at("audio_length").multiArrayValue())[0].doubleValue());
        const int tones = tone::toneCount();
        coreml::MLMultiArray features({1, tones, kToneFrames}, coreml::MLMultiArrayDataType::float32);
        const float* x = audio.template data<float>();
        float* f = features.template data<float>();
        for (int i = 0; i < kToneFrames; ++i) {
            const int begin = i * tone::kFrameSamples;
            const int end = std::min(begin + tone::kFrameSamples, 240000);
            for (int k = 0; k < tones; ++k) {
                const double w = 2 * M_PI * tone::frequencies()[static_cast<std::size_t>(k)] / tone::kSampleRate;
                double re = 0, im = 0;
                for (int n = begin; n < end; ++n) {
                    re += x[n] * std::cos(w * (n - begin));
                    im -= x[n] * std::sin(w * (n - begin));
                }
                f[k * kToneFrames + i] = static_cast<float>((re * re + im * im) / 1e4);
            }
        }
        coreml::MLMultiArray melLength({1}, coreml::MLMultiArrayDataType::int32);
        melLength.template data<std::int32_t>()[0] = (length + tone::kFrameSamples - 1) / tone::kFrameSamples;
        return std::map<std::string, coreml::MLFeatureValue>{{"melspectrogram_features", features},
                                                            {"mel_length", melLength}};
    });
}

inline coreml::MLExecutorFactory toneCtcEncoderFactory() {
    return [](const coreml::MLExecutorBundle& bundle) {
        const auto& outputs = bundle.description.outputs;
        const auto* shape = outputs.empty() || !outputs[0].multiArrayConstraint
                                ? nullptr
                                : &outputs[0].multiArrayConstraint->shape;
        if (!shape || shape->size() != 3 || (*shape)[2] < 1 || (*shape)[2] > (1 << 20))
            throw coreml::MLModelDescriptionError("model description " + (bundle.folder / "metadata.json").string() +
                                                  ": the CTC head output is not [1, frames, vocabulary]");
        const int width = static_cast<int>((*shape)[2]);
        return coreml::makeFunctionExecutor([width](const auto& in, const auto*) {
            auto features = *in.at("melspectrogram_features").multiArrayValue();
            const int tones = tone::toneCount();
            const float* f = features.template data<float>();
            const int blank = width - 1;
            coreml::MLMultiArray out({1, kToneFrames, width}, coreml::MLMultiArrayDataType::float32);
            float* o = out.template data<float>();
            for (int i = 0; i < kToneFrames; ++i) {
                int best = -1;
                float bestPower = 0.3f;  // below this the frame is silence
                for (int k = 0; k < tones; ++k)
                    if (f[k * kToneFrames + i] > bestPower) {
                        bestPower = f[k * kToneFrames + i];
                        best = k;
                    }
                const int id = best < 0 ? blank : tone::tokenIdForTone(best);
                for (int j = 0; j < width; ++j) o[i * width + j] = 0.0f;
                if (id < width) o[i * width + id] = 12.0f;
            }
            return std::map<std::string, coreml::MLFeatureValue>{{"ctc_head_raw_output", out}};
        })(bundle);
    };
}

inline void registerToneCtcExecutors() {
    coreml::registerExecutor("ctc-tone-mel", "*", toneCtcMelFactory());
    coreml::registerExecutor("ctc-tone-encoder", "*", toneCtcEncoderFactory());
}

inline void unregisterToneCtcExecutors() {
    coreml::unregisterExecutor("ctc-tone-mel", "*");
    coreml::unregisterExecutor("ctc-tone-encoder", "*");
}

}  // namespace zov::speech::testing
