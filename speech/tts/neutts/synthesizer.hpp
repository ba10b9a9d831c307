#pragma once
// One NeuTTS-2E request: the speaker's sample, the prompt, one prefill, the
// prefill cache seeded into a stateful decode model as half floats, seeded
// top-k sampling token by token, and the codec over the generated codes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/coreml/model.hpp"
#include "speech/tts/frontend/split_mix64.hpp"
#include "speech/tts/neutts/models.hpp"

namespace zov::speech {

class SynthesisError : public zov::Error {
public:
    enum class Kind { missingOutput, noSpeechGenerated, invalidTopK, noUsableScore };

    static SynthesisError missingOutput(std::string text);
    static SynthesisError noSpeechGenerated();
    static SynthesisError invalidTopK(std::int64_t topK);
    // Every score is NaN, minus infinity or the excluded id's.
    static SynthesisError noUsableScore();

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }

private:
    SynthesisError(Kind kind, std::string message, std::string text);
    Kind kind_;
    std::string text_;
};

class NeuTtsSynthesizer {
public:
    struct Result {
        std::vector<float> samples;
        std::int64_t codeCount = 0;  // before the codec's 2,000-code cap
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        std::int64_t generatedCount = 0;  // the end token included when drawn
        double codecSeconds = 0;
    };

    explicit NeuTtsSynthesizer(NeuTtsModels models) : models_(std::move(models)) {}

    Result synthesize(const std::string& text, const std::string& speaker, const std::string& emotion,
                      float temperature, std::int64_t topK, std::uint64_t seed) const;

    // The top-k draw. The slots keep the order the replacement scan leaves
    // them in and the draw walks that order, so seeded runs depend on it.
    // Throws invalidTopK below 1 and noUsableScore when no score can be
    // drawn from.
    static std::int64_t sampleTopK(const std::vector<float>& logits, std::int64_t k, float temperature,
                                   std::optional<std::int64_t> excluding, SplitMix64& rng);

    // Every element of a float16 or float32 array as floats, in logical order.
    static std::vector<float> floatBuffer(const platform::coreml::MLMultiArray& array);

    // Layer l of each cache (values l x 1,048,576 onward) into the state
    // buffers "kv_k_<l>" and "kv_v_<l>" as half floats.
    static void seedState(const platform::coreml::MLState& state, const platform::coreml::MLMultiArray& kvK,
                          const platform::coreml::MLMultiArray& kvV);

private:
    std::vector<float> decodeCodes(const std::vector<std::int64_t>& codes) const;
    NeuTtsModels models_;
};

}  // namespace zov::speech
