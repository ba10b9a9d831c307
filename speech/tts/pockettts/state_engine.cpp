#include "speech/tts/pockettts/state_engine.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "speech/tts/pockettts/kv_cache.hpp"
#include "speech/tts/pockettts/tensor_values.hpp"
#include "speech/tts/pockettts/types.hpp"

namespace zov::speech {

namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
namespace T = PocketTtsTensors;

constexpr std::int64_t kRow = PocketTtsConstants::transformerDim;
constexpr std::int64_t kBufferElements = PocketTtsConstants::kvCacheMaxLen * kRow;  // 524,288
constexpr std::int64_t kChunk = PocketTtsConstants::condPrefillMaxTokens;

std::string kName(int i) { return "k_cache" + std::to_string(i); }
std::string vName(int i) { return "v_cache" + std::to_string(i); }

void validateBuffer(const MLMultiArray& buffer, const std::string& name, std::int64_t expectedCount) {
    if (buffer.dataType() != MLMultiArrayDataType::float16)
        throw PocketTtsStateEngine::StateError::unsupportedStateLayout(name);
    if (buffer.count() != expectedCount)
        throw PocketTtsStateEngine::StateError::stateBufferMismatch(name, expectedCount, buffer.count());
}

std::int64_t truncatedPosition(float position) { return static_cast<std::int64_t>(std::trunc(position)); }

}  // namespace

using StateError = PocketTtsStateEngine::StateError;

StateError StateError::stateBufferMismatch(const std::string& name, std::int64_t expected, std::int64_t actual) {
    return {Case::stateBufferMismatch, name, expected, actual,
            "state buffer " + name + " holds " + std::to_string(actual) + " elements, " + std::to_string(expected) +
                " written"};
}
StateError StateError::unsupportedStateLayout(const std::string& name) {
    return {Case::unsupportedStateLayout, name, 0, 0, "state buffer " + name + " is not 16-bit float"};
}
StateError StateError::missingOutput(const std::string& name) {
    return {Case::missingOutput, name, 0, 0, "missing state model output " + name};
}

PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, int layers)
    : models_(std::move(models)), mlState_(models_.generate.makeState()), layers_(layers) {}

bool PocketTtsStateEngine::isContiguous(const std::vector<std::int64_t>& shape,
                                        const std::vector<std::int64_t>& strides) {
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        if (strides[i] != expected) return false;
        expected *= shape[i];
    }
    return true;
}

void PocketTtsStateEngine::writeStateBuffer(const platform::coreml::MLState& state,
                                            const std::vector<std::uint16_t>& values, const std::string& name) {
    state.withMultiArray(name, [&](const MLMultiArray& buffer) {
        validateBuffer(buffer, name, static_cast<std::int64_t>(values.size()));
        if (isContiguous(buffer.shape(), buffer.strides())) {
            if (!values.empty()) std::memcpy(buffer.dataPointer(), values.data(), values.size() * 2);
            return;
        }
        // Row-major order of the logical indices, to each element's strided offset.
        auto* base = static_cast<std::uint16_t*>(buffer.dataPointer());
        for (std::size_t i = 0; i < values.size(); ++i)
            base[buffer.offsetOf(static_cast<std::int64_t>(i))] = values[i];
    });
}

std::vector<std::uint16_t> PocketTtsStateEngine::readStateBuffer(const platform::coreml::MLState& state,
                                                                  const std::string& name) {
    return state.withMultiArray(name, [&](const MLMultiArray& buffer) {
        validateBuffer(buffer, name, buffer.count());
        std::vector<std::uint16_t> out(static_cast<std::size_t>(buffer.count()));
        const auto* base = static_cast<const std::uint16_t*>(buffer.dataPointer());
        if (isContiguous(buffer.shape(), buffer.strides())) {
            if (!out.empty()) std::memcpy(out.data(), base, out.size() * 2);
        } else {
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = base[buffer.offsetOf(static_cast<std::int64_t>(i))];
        }
        return out;
    });
}

void PocketTtsStateEngine::reset(const Fp16Snapshot& snapshot) {
    std::lock_guard lock(mutex_);
    const auto need = static_cast<std::size_t>(layers_);
    if (snapshot.kBuffers.size() < need || snapshot.vBuffers.size() < need)
        throw PocketTTSError::processingFailed("state snapshot holds " +
                                               std::to_string(std::min(snapshot.kBuffers.size(), snapshot.vBuffers.size())) +
                                               " layers, expected " + std::to_string(layers_));
    for (int i = 0; i < layers_; ++i) {
        writeStateBuffer(mlState_, snapshot.kBuffers[static_cast<std::size_t>(i)], kName(i));
        writeStateBuffer(mlState_, snapshot.vBuffers[static_cast<std::size_t>(i)], vName(i));
    }
    position_ = snapshot.position;
}

void PocketTtsStateEngine::resetToZero() {
    std::lock_guard lock(mutex_);
    const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(kBufferElements), 0);
    for (int i = 0; i < layers_; ++i) {
        writeStateBuffer(mlState_, zeros, kName(i));
        writeStateBuffer(mlState_, zeros, vName(i));
    }
    position_ = 0;
}

PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::captureSnapshot() {
    std::lock_guard lock(mutex_);
    Fp16Snapshot snapshot;
    for (int i = 0; i < layers_; ++i) {
        snapshot.kBuffers.push_back(readStateBuffer(mlState_, kName(i)));
        snapshot.vBuffers.push_back(readStateBuffer(mlState_, vName(i)));
    }
    snapshot.position = position_;
    return snapshot;
}

float PocketTtsStateEngine::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

void PocketTtsStateEngine::prefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount) {
    std::lock_guard lock(mutex_);
    if (tokenCount < 1) return;
    PocketTtsSynthesizer::validateKVCacheCapacity(truncatedPosition(position_), tokenCount);
    for (std::int64_t a = 0; a < tokenCount; a += kChunk) {
        const std::int64_t n = std::min(tokenCount - a, kChunk);
        PocketTtsSynthesizer::InputMap inputs{{"conditioning", T::conditioningWindow(flatConditioning, a, n)},
                                              {"valid_len", T::scalar(static_cast<float>(n))},
                                              {"position", T::scalar(position_)}};
        const auto outputs =
            models_.prefill.prediction(platform::coreml::MLDictionaryFeatureProvider(std::move(inputs)), mlState_);
        if (auto next = outputs.multiArray("new_position"))
            position_ = T::firstValue(*next);
        else
            position_ += static_cast<float>(n);
    }
}

PocketTtsStateEngine::Frame PocketTtsStateEngine::generateFrame(const std::vector<float>& sequence,
                                                                const std::vector<float>& noise) {
    std::lock_guard lock(mutex_);
    PocketTtsSynthesizer::validateKVCacheCapacity(truncatedPosition(position_), 1);
    constexpr std::size_t n = PocketTtsConstants::latentDim;
    PocketTtsSynthesizer::InputMap inputs{
        {"sequence", T::floats({1, 1, static_cast<std::int64_t>(n)},
                               std::span<const float>(sequence.data(), std::min(sequence.size(), n)))},
        {"latent_init", T::floats({1, static_cast<std::int64_t>(n)},
                                  std::span<const float>(noise.data(), std::min(noise.size(), n)))},
        {"position", T::scalar(position_)}};
    const auto outputs =
        models_.generate.prediction(platform::coreml::MLDictionaryFeatureProvider(std::move(inputs)), mlState_);
    auto latent = outputs.multiArray("latent_final");
    if (!latent) throw StateError::missingOutput("latent_final");
    auto eos = outputs.multiArray("is_eos");
    if (!eos) throw StateError::missingOutput("is_eos");
    Frame frame{T::readFloats(*latent, static_cast<std::int64_t>(n), "state model latent_final"),
                T::readFloats(*eos, 1, "state model is_eos").front()};
    position_ += 1;
    return frame;
}

PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot,
                                                                      int layers) {
    const auto count = static_cast<std::int64_t>(snapshot.layers.size());
    if (count != layers)
        throw PocketTTSError::processingFailed("voice snapshot layer count " + std::to_string(count) +
                                               " != model layer count " + std::to_string(layers));
    const std::int64_t s = snapshot.cacheSeqLen;
    if (s > PocketTtsConstants::kvCacheMaxLen || s < 0)
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(s) + " exceeds capacity 512");
    Fp16Snapshot out;
    const auto half = static_cast<std::size_t>(s * kRow);
    for (int i = 0; i < layers; ++i) {
        const auto& cache = snapshot.layers[static_cast<std::size_t>(i)].cache;
        if (static_cast<std::int64_t>(cache.size()) != s * 2 * kRow)
            throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(i) + " has " +
                                                   std::to_string(cache.size()) + " floats, expected " +
                                                   std::to_string(s * 2 * kRow));
        std::vector<std::uint16_t> k(static_cast<std::size_t>(kBufferElements), 0), v(k.size(), 0);
        for (std::size_t j = 0; j < half; ++j) {
            k[j] = std::bit_cast<std::uint16_t>(platform::coreml::toHalf(cache[j]));
            v[j] = std::bit_cast<std::uint16_t>(platform::coreml::toHalf(cache[half + j]));
        }
        out.kBuffers.push_back(std::move(k));
        out.vBuffers.push_back(std::move(v));
    }
    out.position = snapshot.layers.empty() ? 0.0f : static_cast<float>(snapshot.layers.front().offset);
    return out;
}

}  // namespace zov::speech
