#include "speech/tts/neutts/synthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "speech/tts/frontend/half_floats.hpp"
#include "speech/tts/neutts/constants.hpp"
#include "speech/tts/neutts/prompt.hpp"

namespace zov::speech {

using platform::coreml::Float16;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
namespace C = NeuTtsConstants;

SynthesisError::SynthesisError(Kind kind, std::string message, std::string text)
    : zov::Error(std::move(message)), kind_(kind), text_(std::move(text)) {}

SynthesisError SynthesisError::missingOutput(std::string text) {
    return {Kind::missingOutput, "Model output '" + text + "' missing or has unexpected type", text};
}
SynthesisError SynthesisError::noSpeechGenerated() {
    return {Kind::noSpeechGenerated, "The language model produced no speech tokens", {}};
}
SynthesisError SynthesisError::invalidTopK(std::int64_t topK) {
    return {Kind::invalidTopK, "Top-k must be at least 1 (got " + std::to_string(topK) + ")", {}};
}
SynthesisError SynthesisError::noUsableScore() {
    return {Kind::noUsableScore, "The model's logits hold no usable score to sample from", {}};
}

namespace {

class Clock {
public:
    double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count(); }

private:
    std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
};

bool isFloat(MLMultiArrayDataType t) { return t == MLMultiArrayDataType::float16 || t == MLMultiArrayDataType::float32; }

std::string unexpectedType(const MLMultiArray& a) {
    return "unexpected dataType " + std::to_string(platform::coreml::rawValue(a.dataType()));
}

MLMultiArray requiredOutput(const MLDictionaryFeatureProvider& out, const std::string& name, const std::string& missing) {
    const auto a = out.multiArray(name);
    if (!a) throw SynthesisError::missingOutput(missing);
    return *a;
}

// Values [begin, begin + n) of a float16 or float32 cache in logical order, as half floats.
void copyHalves(const MLMultiArray& cache, std::int64_t begin, std::int64_t n, Float16* out) {
    if (!cache.isDense()) {
        for (std::int64_t i = 0; i < n; ++i) out[i] = Float16(float(cache.valueAtOffset(cache.offsetOf(begin + i))));
        return;
    }
    if (cache.dataType() == MLMultiArrayDataType::float16) {
        std::memcpy(out, cache.data<Float16>() + begin, std::size_t(n) * sizeof(Float16));
        return;
    }
    HalfFloats::fromFloats(cache.data<float>() + begin, out, std::size_t(n));
}

}  // namespace

std::vector<float> NeuTtsSynthesizer::floatBuffer(const MLMultiArray& a) {
    if (!isFloat(a.dataType())) throw SynthesisError::missingOutput(unexpectedType(a));
    std::vector<float> out(std::size_t(a.count()));
    if (out.empty()) return out;
    if (!a.isDense()) {
        // Padded or permuted layouts are read through their strides.
        const MLMultiArray dense(a.shape(), MLMultiArrayDataType::float32);
        platform::coreml::copyMultiArray(a, dense);
        std::memcpy(out.data(), dense.data<float>(), out.size() * sizeof(float));
    } else if (a.dataType() == MLMultiArrayDataType::float16) {
        HalfFloats::toFloats(a.data<Float16>(), out.data(), out.size());
    } else {
        std::memcpy(out.data(), a.data<float>(), out.size() * sizeof(float));
    }
    return out;
}

void NeuTtsSynthesizer::seedState(const platform::coreml::MLState& state, const MLMultiArray& kvK,
                                  const MLMultiArray& kvV) {
    constexpr std::int64_t n = C::layerElements;
    for (const auto& [cache, name] : {std::pair{&kvK, "kv_k"}, std::pair{&kvV, "kv_v"}}) {
        if (!isFloat(cache->dataType())) throw SynthesisError::missingOutput(unexpectedType(*cache));
        // A short cache would be read past its end.
        if (cache->count() < C::layerCount * n) throw SynthesisError::missingOutput(name);
    }
    for (int layer = 0; layer < C::layerCount; ++layer) {
        for (const auto& [cache, prefix] : {std::pair{&kvK, "kv_k_"}, std::pair{&kvV, "kv_v_"}}) {
            const std::string bufferName = prefix + std::to_string(layer);
            state.withMultiArray(bufferName, [&, cache = cache](const MLMultiArray& buffer) {
                // Only a dense half-float buffer of exactly one layer takes a flat copy.
                if (buffer.dataType() != MLMultiArrayDataType::float16 || !buffer.isDense() || buffer.count() != n ||
                    !buffer.dataPointer())
                    throw SynthesisError::missingOutput(bufferName);
                copyHalves(*cache, layer * n, n, buffer.data<Float16>());
            });
        }
    }
}

std::int64_t NeuTtsSynthesizer::sampleTopK(const std::vector<float>& logits, std::int64_t k, float temperature,
                                           std::optional<std::int64_t> excluding, SplitMix64& rng) {
    if (k < 1) throw SynthesisError::invalidTopK(k);
    // Past one spare empty slot, more slots change nothing: they stay empty.
    const std::size_t slots = std::size_t(std::min<std::int64_t>(k, std::int64_t(logits.size()) + 1));
    std::vector<std::int64_t> index(slots, -1);
    std::vector<float> value(slots, -std::numeric_limits<float>::infinity());
    std::size_t m = 0;
    const std::int64_t skip = excluding.value_or(-1);
    for (std::size_t i = 0; i < logits.size(); ++i) {
        if (std::int64_t(i) == skip || !(logits[i] > value[m])) continue;
        index[m] = std::int64_t(i);
        value[m] = logits[i];
        m = 0;
        for (std::size_t j = 1; j < slots; ++j)
            if (value[j] < value[m]) m = j;
    }
    // The best filled slot, first on ties: the fallback that never yields an empty slot.
    std::size_t best = 0;
    for (std::size_t j = 1; j < slots; ++j)
        if (index[j] >= 0 && (index[best] < 0 || value[j] > value[best])) best = j;
    if (index[best] < 0) throw SynthesisError::noUsableScore();

    float mx = value[0];
    for (float v : value) mx = std::max(mx, v);
    const float inv = 1.0f / std::max(temperature, 0.000001f);
    std::vector<float> weight(slots);
    float sum = 0;
    for (std::size_t j = 0; j < slots; ++j) {
        weight[j] = std::exp((value[j] - mx) * inv);
        sum += weight[j];
    }
    if (!(sum > 0)) return index[0] >= 0 ? index[0] : index[best];
    for (float& w : weight) w /= sum;
    float u = rng.uniformFloat();
    std::size_t chosen = slots - 1;
    for (std::size_t j = 0; j < slots; ++j) {
        u -= weight[j];
        if (u <= 0) {
            chosen = j;
            break;
        }
    }
    return index[chosen] >= 0 ? index[chosen] : index[best];
}

std::vector<float> NeuTtsSynthesizer::decodeCodes(const std::vector<std::int64_t>& codes) const {
    const std::int64_t n = std::min<std::int64_t>(std::int64_t(codes.size()), C::maxCodecCodes);
    MLMultiArray input({1, n}, MLMultiArrayDataType::int32);
    for (std::int64_t i = 0; i < n; ++i) input.data<std::int32_t>()[i] = std::int32_t(codes[std::size_t(i)]);
    const auto out = models_.codec.prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"codes", input}}));
    return floatBuffer(requiredOutput(out, "audio", "audio"));
}

NeuTtsSynthesizer::Result NeuTtsSynthesizer::synthesize(const std::string& text, const std::string& speaker,
                                                        const std::string& emotion, float temperature,
                                                        std::int64_t topK, std::uint64_t seed) const {
    if (!C::contains(C::speakers, speaker)) throw PromptError::unknownSpeaker(speaker);
    if (topK < 1) throw SynthesisError::invalidTopK(topK);
    const NeuTtsBpeTokenizer& tokenizer = *models_.tokenizer;
    const SpeakerReference reference = SpeakerReference::read(models_.repoDir / "samples" / (speaker + ".json"));
    const std::vector<std::int64_t> prompt = NeuTtsPrompt::buildIds(tokenizer, text, reference, emotion);
    const std::int64_t endId = NeuTtsPrompt::specialToken(tokenizer, "<|SPEECH_GENERATION_END|>");
    const auto L = std::int64_t(prompt.size());

    Result result;
    Clock prefillClock;
    MLMultiArray inputIds({1, C::prefillLength}, MLMultiArrayDataType::int32);
    for (std::int64_t i = 0; i < L; ++i) inputIds.data<std::int32_t>()[i] = std::int32_t(prompt[std::size_t(i)]);
    MLMultiArray inputLen({1}, MLMultiArrayDataType::int32);
    inputLen.data<std::int32_t>()[0] = std::int32_t(L);
    const auto prefillOut = models_.prefill.prediction(
        MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"input_ids", inputIds}, {"input_len", inputLen}}));
    const std::string missing = "logits_last/kv_k/kv_v";
    const MLMultiArray logitsLast = requiredOutput(prefillOut, "logits_last", missing);
    const MLMultiArray kvK = requiredOutput(prefillOut, "kv_k", missing);
    const MLMultiArray kvV = requiredOutput(prefillOut, "kv_v", missing);
    result.prefillSeconds = prefillClock.seconds();

    const platform::coreml::MLState state = models_.decode.makeState();
    seedState(state, kvK, kvV);

    Clock decodeClock;
    SplitMix64 rng(seed);
    std::vector<float> logits = floatBuffer(logitsLast);
    MLMultiArray stepId({1, 1}, MLMultiArrayDataType::int32);
    MLMultiArray curLen({1}, MLMultiArrayDataType::int32);
    const MLDictionaryFeatureProvider stepInput(
        std::map<std::string, MLMultiArray>{{"input_ids", stepId}, {"cur_len", curLen}});
    std::vector<std::int64_t> generated;
    generated.reserve(std::size_t(C::maxContext));
    for (std::int64_t pos = L; pos <= C::maxContext - 2; ++pos) {
        const bool early = std::int64_t(generated.size()) < C::minNewTokens;
        const std::int64_t token =
            sampleTopK(logits, topK, temperature, early ? std::optional<std::int64_t>(endId) : std::nullopt, rng);
        generated.push_back(token);
        if (token == endId) break;
        stepId.data<std::int32_t>()[0] = std::int32_t(token);
        curLen.data<std::int32_t>()[0] = std::int32_t(pos);
        const auto out = models_.decode.prediction(stepInput, state);
        logits = floatBuffer(requiredOutput(out, "logits", "logits"));
    }
    result.decodeSeconds = decodeClock.seconds();
    result.generatedCount = std::int64_t(generated.size());

    const std::vector<std::int64_t> codes = NeuTtsPrompt::extractCodes(tokenizer, generated);
    if (codes.empty()) throw SynthesisError::noSpeechGenerated();
    result.codeCount = std::int64_t(codes.size());
    Clock codecClock;
    result.samples = decodeCodes(codes);
    result.codecSeconds = codecClock.seconds();
    return result;
}

}  // namespace zov::speech
