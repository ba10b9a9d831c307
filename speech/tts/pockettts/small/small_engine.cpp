#include "speech/tts/pockettts/small/small_engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "platform/base/outside_input.hpp"
#include "platform/coreml/described_memory.hpp"
#include "speech/tts/pockettts/tensor_values.hpp"
#include "speech/tts/pockettts/types.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using EngineError = PocketTtsSmallEngine::EngineError;
using Inputs = std::map<std::string, MLFeatureValue>;

namespace {

std::string kName(std::int64_t i) { return "k_cache" + std::to_string(i); }
std::string vName(std::int64_t i) { return "v_cache" + std::to_string(i); }

// Elements of a shape from a description or pocket_state.json; a negative
// size or a count past 64 bits is refused, never wrapped.
std::int64_t elementCount(const std::vector<std::int64_t>& shape, const std::string& name, const std::string& origin) {
    if (auto n = checkedProduct(shape)) return *n;
    throw PocketTTSError::processingFailed("PocketTTS small: the shape of '" + name + "' in " + origin +
                                           " holds no countable size");
}

// The multi-array shape of a described feature, or unexpectedInput.
const std::vector<std::int64_t>& describedShape(const platform::coreml::MLFeatureDescription* f,
                                                const std::string& name) {
    if (!f || !f->multiArrayConstraint) throw EngineError::unexpectedInput(name);
    return f->multiArrayConstraint->shape;
}

// The Mimi decoder's streaming tensors, checked against the pack. The
// bundle's states and the decoder's carried buffers go into the model's one
// account, after what the pack's own files size; `bytes` gets its total.
std::map<std::string, std::vector<std::int64_t>> inspect(const PocketTtsSmallModels& models,
                                                          const PocketTtsSmallConstants& constants,
                                                          std::int64_t& bytes) {
    const auto& state = constants.state();
    const auto& arch = constants.arch();
    auto memory = constants.describedMemory();
    if (models.stateSource) memory.addStates(models.stateSource);
    if (models.mimiPrecision == PocketTtsSmallMimiPrecision::fp16Fused) {
        if (!models.generateDecode) throw EngineError::perFrameModelMissing(PocketTtsSmallMimiPrecision::fp16Fused);
        bytes = memory.bytes();
        return state.mimiConvIO;
    }
    if (!models.mimiDecoder || !models.generate) throw EngineError::perFrameModelMissing(PocketTtsSmallMimiPrecision::fp32);
    const auto& d = models.mimiDecoder->modelDescription();
    const std::string file = (models.mimiDecoder->bundlePath() / "metadata.json").string();
    const std::pair<const char*, std::int64_t> fixed[] = {{"latent", arch.ldim}, {"phase", state.mimiPhases}};
    for (const auto& [name, expected] : fixed) {
        const auto n = elementCount(describedShape(d.input(name), name), name, file);
        if (n != expected) throw EngineError::outputShapeMismatch(name, expected, n);
    }
    const auto audio = elementCount(describedShape(d.output("audio"), "audio"), "audio", file);
    if (audio != arch.frameSize) throw EngineError::outputShapeMismatch("audio", arch.frameSize, audio);
    std::map<std::string, std::vector<std::int64_t>> spec;
    memory.chargeTo(file);
    for (const auto& input : d.inputs) {
        if (input.name == "latent" || input.name == "phase") continue;
        const auto& shape = describedShape(&input, input.name);
        const std::string out = input.name + "_out";
        const auto n = elementCount(describedShape(d.output(out), out), out, file);
        const auto expected = elementCount(shape, input.name, file);
        if (n != expected) throw EngineError::outputShapeMismatch(out, expected, n);
        // Each becomes a zeroed carried buffer, beside which every step returns the next one.
        memory.add("input \"" + input.name + "\"", shape, MLMultiArrayDataType::float32, 2);
        spec[input.name] = shape;
    }
    bytes = memory.bytes();
    return spec;
}

// The first `count` floats of an output, or outputShapeMismatch.
std::vector<float> readFloats(const MLMultiArray& array, std::int64_t count, const std::string& name) {
    if (array.count() < count) throw EngineError::outputShapeMismatch(name, count, array.count());
    std::vector<float> out(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    if (out.empty()) return out;
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isDense()) {
        std::memcpy(out.data(), array.dataPointer(), out.size() * sizeof(float));
    } else {
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<float>(array.valueAtOffset(array.offsetOf(static_cast<std::int64_t>(i))));
    }
    return out;
}

MLMultiArray outputArray(const platform::coreml::MLDictionaryFeatureProvider& outputs, const std::string& name) {
    auto a = outputs.multiArray(name);
    if (!a) throw EngineError::missingOutput(name);
    return *a;
}

// A float position as a slot count; anything not finite or out of range is
// reported as a full cache rather than converted.
std::optional<std::int64_t> slots(float position) {
    if (!std::isfinite(position) || position < 0 || position >= 9.0e18f) return std::nullopt;
    return static_cast<std::int64_t>(position);
}

std::string positionText(float position) {
    if (auto s = slots(position)) return std::to_string(*s);
    return std::to_string(position);
}

}  // namespace

// ---- Errors ----

EngineError EngineError::missingOutput(const std::string& name) {
    return {Case::missingOutput, "PocketTTS small: model output '" + name + "' missing"};
}
EngineError EngineError::stateBufferMismatch(const std::string& name, std::int64_t expected, std::int64_t actual) {
    return {Case::stateBufferMismatch, "PocketTTS small: state buffer '" + name + "' has " + std::to_string(actual) +
                                           " elements, expected " + std::to_string(expected)};
}
EngineError EngineError::unsupportedStateLayout(const std::string& name) {
    return {Case::unsupportedStateLayout, "PocketTTS small: state buffer '" + name + "' is not fp16"};
}
EngineError EngineError::perFrameModelMissing(PocketTtsSmallMimiPrecision precision) {
    return {Case::perFrameModelMissing, "PocketTTS small: the per-frame models for mimiPrecision ." +
                                            caseName(precision) + " are not loaded"};
}
EngineError EngineError::unexpectedInput(const std::string& name) {
    return {Case::unexpectedInput, "PocketTTS small: mimi_decoder input '" + name + "' is not a multi-array"};
}
EngineError EngineError::outputShapeMismatch(const std::string& name, std::int64_t expected, std::int64_t actual) {
    return {Case::outputShapeMismatch, "PocketTTS small: output '" + name + "' has " + std::to_string(actual) +
                                           " elements, expected " + std::to_string(expected)};
}
EngineError EngineError::phaseOutOfRange(std::int64_t phase, std::int64_t phases) {
    return {Case::phaseOutOfRange, "PocketTTS small: Mimi phase " + std::to_string(phase) + " outside [0, " +
                                       std::to_string(phases) + ")"};
}

// ---- Models ----

PocketTtsSmallModels PocketTtsSmallModels::load(const fs::path& packDirectory,
                                                platform::coreml::MLComputeUnits computeUnits,
                                                PocketTtsSmallMimiPrecision mimiPrecision) {
    const fs::path state = packDirectory / "pocket_state.mlmodelc";
    const fs::path mimi = packDirectory / "mimi_decoder.mlmodelc";
    if (!fs::exists(state))
        throw PocketTTSError::modelNotFound("pocket_state.mlmodelc missing in " + packDirectory.string());
    const bool fp32 = mimiPrecision == PocketTtsSmallMimiPrecision::fp32;
    if (fp32 && !fs::exists(mimi))
        throw PocketTTSError::modelNotFound("mimi_decoder.mlmodelc missing in " + packDirectory.string() +
                                            " (needed for mimiPrecision .fp32; re-download the pack or use .fp16Fused)");
    auto config = [&](const char* function) {
        platform::coreml::MLModelConfiguration c;
        c.computeUnits = computeUnits;
        c.functionName = function;
        return c;
    };
    PocketTtsSmallModels m;
    m.mimiPrecision = mimiPrecision;
    m.prefill = MLModel::load(state, config("prefill"));
    if (fp32) {
        m.generate = MLModel::load(state, config("generate"));
        platform::coreml::MLModelConfiguration cpu;
        cpu.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
        m.mimiDecoder = MLModel::load(mimi, cpu);
        m.stateSource = *m.generate;
    } else {
        m.generateDecode = MLModel::load(state, config("generate_decode"));
        m.stateSource = *m.generateDecode;
    }
    return m;
}

// ---- Engine ----

PocketTtsSmallEngine::PocketTtsSmallEngine(PocketTtsSmallModels models, PocketTtsSmallConstants constants)
    : constants_(std::move(constants)),
      models_(std::move(models)),
      convSpec_(inspect(models_, constants_, describedBytes_)),
      mlState_(models_.stateSource.makeState()) {
    for (const auto& [name, shape] : convSpec_) convNames_.push_back(name);  // map keys are sorted
    resetConvState();
}

void PocketTtsSmallEngine::resetConvState() {
    convState_.clear();
    for (const auto& [name, shape] : convSpec_) {
        MLMultiArray zeros(shape, MLMultiArrayDataType::float32);
        if (zeros.count() > 0) std::memset(zeros.dataPointer(), 0, static_cast<std::size_t>(zeros.count()) * 4);
        convState_[name] = zeros;
    }
}

std::int64_t PocketTtsSmallEngine::kvBufferElementCount() const {
    return constants_.state().kvCacheLen * arch().numKvHeads * arch().headDim;
}

float PocketTtsSmallEngine::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

std::int64_t PocketTtsSmallEngine::mimiFrame() const {
    std::lock_guard lock(mutex_);
    return mimiFrame_;
}

void PocketTtsSmallEngine::writeBuffer(const std::vector<std::uint16_t>& values, const std::string& name) {
    try {
        PocketTtsStateEngine::writeStateBuffer(mlState_, values, name);
    } catch (const PocketTtsStateEngine::StateError& e) {
        if (e.kind() == PocketTtsStateEngine::StateError::Case::unsupportedStateLayout)
            throw EngineError::unsupportedStateLayout(name);
        throw EngineError::stateBufferMismatch(name, e.expected(), e.actual());
    }
}

std::vector<std::uint16_t> PocketTtsSmallEngine::readBuffer(const std::string& name) {
    try {
        return PocketTtsStateEngine::readStateBuffer(mlState_, name);
    } catch (const PocketTtsStateEngine::StateError& e) {
        if (e.kind() == PocketTtsStateEngine::StateError::Case::unsupportedStateLayout)
            throw EngineError::unsupportedStateLayout(name);
        throw EngineError::stateBufferMismatch(name, e.expected(), e.actual());
    }
}

void PocketTtsSmallEngine::beginUtterance() {
    std::lock_guard lock(mutex_);
    if (models_.mimiPrecision == PocketTtsSmallMimiPrecision::fp16Fused)
        for (const auto& [name, shape] : constants_.state().mimiState)
            writeBuffer(std::vector<std::uint16_t>(
                            static_cast<std::size_t>(elementCount(shape, name, "pocket_state.json")), 0),
                        name);
    resetConvState();
    mimiFrame_ = 0;
}

void PocketTtsSmallEngine::reset(const Fp16Snapshot& snapshot) {
    std::lock_guard lock(mutex_);
    const auto layers = static_cast<std::size_t>(arch().numLayers);
    if (snapshot.kBuffers.size() < layers || snapshot.vBuffers.size() < layers)
        throw PocketTTSError::processingFailed(
            "voice snapshot holds " + std::to_string(std::min(snapshot.kBuffers.size(), snapshot.vBuffers.size())) +
            " layers, model has " + std::to_string(layers));
    for (std::size_t i = 0; i < layers; ++i) {
        writeBuffer(snapshot.kBuffers[i], kName(std::int64_t(i)));
        writeBuffer(snapshot.vBuffers[i], vName(std::int64_t(i)));
    }
    position_ = snapshot.position;
}

void PocketTtsSmallEngine::resetToZero() {
    std::lock_guard lock(mutex_);
    const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(kvBufferElementCount()), 0);
    for (std::int64_t i = 0; i < arch().numLayers; ++i) {
        writeBuffer(zeros, kName(i));
        writeBuffer(zeros, vName(i));
    }
    position_ = 0;
}

PocketTtsSmallEngine::Fp16Snapshot PocketTtsSmallEngine::captureSnapshot() {
    std::lock_guard lock(mutex_);
    Fp16Snapshot s;
    for (std::int64_t i = 0; i < arch().numLayers; ++i) {
        s.kBuffers.push_back(readBuffer(kName(i)));
        s.vBuffers.push_back(readBuffer(vName(i)));
    }
    s.position = position_;
    return s;
}

void PocketTtsSmallEngine::checkVoice(const PocketTtsSmallVoice& voice) const {
    const auto layers = arch().numLayers;
    // V layers are counted like K, so a restore never runs short of buffers.
    for (const auto* list : {&voice.kLayers, &voice.vLayers})
        if (static_cast<std::int64_t>(list->size()) != layers)
            throw PocketTTSError::processingFailed("voice " + voice.name + " has " + std::to_string(list->size()) +
                                                   " layers, model has " + std::to_string(layers));
    if (voice.promptLength > constants_.state().kvCacheLen)
        throw PocketTTSError::processingFailed("voice " + voice.name + " prompt length " +
                                               std::to_string(voice.promptLength) + " exceeds the KV cache");
}

PocketTtsSmallEngine::Fp16Snapshot PocketTtsSmallEngine::fp16Snapshot(const PocketTtsSmallVoice& voice) const {
    checkVoice(voice);
    const auto size = static_cast<std::size_t>(kvBufferElementCount());
    auto convert = [&](const std::vector<float>& layer) {
        std::vector<std::uint16_t> out(size, 0);
        const std::size_t n = std::min(size, layer.size());
        for (std::size_t i = 0; i < n; ++i) {
            const platform::coreml::Float16 h = platform::coreml::toHalf(layer[i]);
            std::memcpy(&out[i], &h, 2);
        }
        return out;
    };
    Fp16Snapshot s;
    for (const auto& layer : voice.kLayers) s.kBuffers.push_back(convert(layer));
    for (const auto& layer : voice.vLayers) s.vBuffers.push_back(convert(layer));
    s.position = static_cast<float>(voice.promptLength);
    return s;
}

void PocketTtsSmallEngine::prefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount) {
    std::lock_guard lock(mutex_);
    if (tokenCount < 1) return;
    const std::int64_t d = arch().dModel;
    const std::int64_t cacheLen = constants_.state().kvCacheLen;
    if (static_cast<std::int64_t>(flatConditioning.size()) / d < tokenCount)
        throw PocketTTSError::processingFailed("PocketTTS small: conditioning holds " +
                                               std::to_string(flatConditioning.size()) + " values, expected " +
                                               std::to_string(tokenCount) + " rows of " + std::to_string(d));
    const auto p = slots(position_);
    if (!p || *p > cacheLen - tokenCount)
        throw PocketTTSError::processingFailed("PocketTTS small: conditioning (" + positionText(position_) + " + " +
                                               std::to_string(tokenCount) + ") exceeds the " +
                                               std::to_string(cacheLen) + "-slot KV cache");
    const std::int64_t tMax = constants_.state().condPrefillTMax;
    for (std::int64_t r = 0; r < tokenCount;) {
        const std::int64_t w = std::min(tokenCount - r, tMax);
        MLMultiArray window({1, tMax, d}, MLMultiArrayDataType::float32);
        std::memset(window.dataPointer(), 0, static_cast<std::size_t>(tMax * d) * 4);
        std::memcpy(window.dataPointer(), flatConditioning.data() + r * d, static_cast<std::size_t>(w * d) * 4);
        const Inputs inputs{{"conditioning", window},
                            {"valid_len", PocketTtsTensors::scalar(static_cast<float>(w))},
                            {"position", PocketTtsTensors::scalar(position_)}};
        const auto outputs = models_.prefill.prediction(platform::coreml::MLDictionaryFeatureProvider(inputs), mlState_);
        if (auto next = outputs.multiArray("new_position"))
            position_ = PocketTtsTensors::firstValue(*next);
        else
            position_ += static_cast<float>(w);
        r += w;
    }
}

PocketTtsSmallEngine::Frame PocketTtsSmallEngine::generateDecodeFrame(const std::vector<float>& sequence,
                                                                      const std::vector<float>& noise) {
    std::lock_guard lock(mutex_);
    const auto& state = constants_.state();
    const std::int64_t ldim = arch().ldim;
    const auto p = slots(position_);
    if (!p || *p >= state.kvCacheLen)
        throw PocketTTSError::processingFailed("PocketTTS small: KV cache exhausted at position " +
                                               positionText(position_));
    auto padded = [&](const std::vector<float>& values, const platform::coreml::Shape& shape) {
        return PocketTtsTensors::floats(
            shape, std::span<const float>(values.data(), std::min<std::size_t>(values.size(), std::size_t(ldim))));
    };
    const std::int64_t phase = state.mimiPhase(mimiFrame_);
    if (phase < 0 || phase >= state.mimiPhases) throw EngineError::phaseOutOfRange(phase, state.mimiPhases);
    // Made through the model's account: pocket_state.json sizes it, once a frame.
    MLMultiArray phaseArray;
    try {
        phaseArray = constants_.describedMemory().hold("input \"phase\" (\"mimi_phases\")", {1, state.mimiPhases},
                                                       MLMultiArrayDataType::float32);
    } catch (const platform::coreml::MLModelDescriptionError& e) {
        throw PocketTTSError::processingFailed(e.what());
    }
    phaseArray.data<float>()[phase] = 1.0f;
    Inputs inputs{{"sequence", padded(sequence, {1, 1, ldim})},
                  {"latent_init", padded(noise, {1, ldim})},
                  {"position", PocketTtsTensors::scalar(position_)}};

    Frame frame;
    // The step's latent and logit, then the decoded audio with its streaming tensors.
    auto decoded = [&](const platform::coreml::MLDictionaryFeatureProvider& step,
                       const std::function<platform::coreml::MLDictionaryFeatureProvider(Inputs)>& decode) {
        const auto latent = outputArray(step, "latent_final");
        const auto eos = outputArray(step, "is_eos");
        frame.latent = readFloats(latent, ldim, "latent_final");
        Inputs streaming{{"phase", phaseArray}};
        for (const auto& [name, value] : convState_) streaming[name] = value;
        const auto outputs = decode(std::move(streaming));
        const auto audio = outputArray(outputs, "audio");
        for (const auto& name : convNames_) convState_[name] = outputArray(outputs, name + "_out");
        ++position_;
        ++mimiFrame_;
        frame.eosLogit = PocketTtsTensors::firstValue(eos);
        frame.audio = readFloats(audio, arch().frameSize, "audio");
        return frame;
    };
    using Provider = platform::coreml::MLDictionaryFeatureProvider;
    if (models_.generateDecode) {
        Inputs all = inputs;
        all["phase"] = phaseArray;
        for (const auto& [name, value] : convState_) all[name] = value;
        const auto outputs = models_.generateDecode->prediction(Provider(all), mlState_);
        return decoded(outputs, [&](Inputs) { return outputs; });
    }
    if (!models_.generate || !models_.mimiDecoder)
        throw EngineError::perFrameModelMissing(PocketTtsSmallMimiPrecision::fp32);
    const auto generated = models_.generate->prediction(Provider(inputs), mlState_);
    return decoded(generated, [&](Inputs streaming) {
        streaming["latent"] = PocketTtsTensors::floats({1, ldim}, frame.latent);
        return models_.mimiDecoder->prediction(Provider(streaming));
    });
}

}  // namespace zov::speech
