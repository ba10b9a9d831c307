#include "speech/diarization/lseend/model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "platform/base/outside_input.hpp"
#include "platform/coreml/described_memory.hpp"
#include "speech/audio/mel_spectrogram.hpp"
#include "speech/diarization/timeline.hpp"
#include "speech/runtime/aligned_arrays.hpp"
#include "speech/runtime/model_configuration.hpp"
#include "speech/runtime/model_hub.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
using namespace platform::coreml;
using Shape = std::vector<std::int64_t>;

namespace {

std::string snakeToCamel(const std::string& key) {
    std::string out;
    bool upper = false;
    for (char ch : key) {
        if (ch == '_') {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
        upper = false;
    }
    return out;
}

MLMultiArray zeroArray(const Shape& shape) {
    return ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
}

Shape encKvShape(const LSEENDMetadata& m) { return {m.encNLayers, 1, m.nHeads, m.headDim(), m.headDim()}; }
Shape encScaleShape(const LSEENDMetadata& m) { return {m.encNLayers, 1}; }
Shape encConvShape(const LSEENDMetadata& m) { return {m.encNLayers, 1, m.convKernelSize, m.nUnits}; }
Shape cnnShape(const LSEENDMetadata& m) { return {1, m.nUnits, 2 * m.convDelay}; }
Shape decKvShape(const LSEENDMetadata& m) { return {m.decNLayers, m.maxNspks, m.nHeads, m.headDim(), m.headDim()}; }
Shape decScaleShape(const LSEENDMetadata& m) { return {m.decNLayers, 1}; }

}  // namespace

// ---------------------------------------------------------------- metadata

std::int64_t LSEENDMetadata::nFFT() const {
    if (winLength <= 0) return 0;
    std::int64_t n = 1;
    while (n < winLength && n <= std::numeric_limits<std::int64_t>::max() / 2) n *= 2;
    return n;
}

LSEENDMetadata LSEENDMetadata::decode(const std::string& text) {
    if (auto deep = jsonNestingProblem(text, "LS-EEND metadata")) throw LSEENDMetadataDecodingError(*deep);
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        throw LSEENDMetadataDecodingError(std::string("LS-EEND metadata is not JSON: ") + e.what());
    }
    if (!j.is_object()) throw LSEENDMetadataDecodingError("LS-EEND metadata is not a JSON object");
    // Pointers into the parsed value: a copy of a member would walk all of it.
    std::map<std::string, const nlohmann::json*> byField;
    for (auto it = j.begin(); it != j.end(); ++it) byField[snakeToCamel(it.key())] = &it.value();

    LSEENDMetadata m;
    auto integer = [&](const char* key, std::int64_t& field) {
        auto it = byField.find(key);
        if (it == byField.end()) throw LSEENDMetadataDecodingError(std::string("LS-EEND metadata lacks \"") + key + "\"");
        const auto& v = *it->second;
        if (!v.is_number_integer())
            throw LSEENDMetadataDecodingError(std::string("LS-EEND metadata \"") + key + "\" is not an integer");
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
            throw LSEENDMetadataDecodingError(std::string("LS-EEND metadata \"") + key + "\" is out of range");
        field = v.get<std::int64_t>();
    };
    integer("chunkSize", m.chunkSize);
    {
        auto it = byField.find("frameDurationSeconds");
        if (it == byField.end()) throw LSEENDMetadataDecodingError("LS-EEND metadata lacks \"frameDurationSeconds\"");
        if (!it->second->is_number())
            throw LSEENDMetadataDecodingError("LS-EEND metadata \"frameDurationSeconds\" is not a number");
        const double v = it->second->get<double>();
        if (!(std::fabs(v) <= std::numeric_limits<float>::max()))
            throw LSEENDMetadataDecodingError("LS-EEND metadata \"frameDurationSeconds\" is out of range");
        m.frameDurationSeconds = static_cast<float>(v);
    }
    integer("maxSpeakers", m.maxSpeakers);
    integer("sampleRate", m.sampleRate);
    integer("maxNspks", m.maxNspks);
    integer("hopLength", m.hopLength);
    integer("winLength", m.winLength);
    integer("nMels", m.nMels);
    integer("contextSize", m.contextSize);
    integer("subsampling", m.subsampling);
    integer("convDelay", m.convDelay);
    integer("nUnits", m.nUnits);
    integer("nHeads", m.nHeads);
    integer("encNLayers", m.encNLayers);
    integer("decNLayers", m.decNLayers);
    integer("convKernelSize", m.convKernelSize);
    return m;
}

std::string LSEENDMetadata::encode() const {
    nlohmann::ordered_json j;
    j["chunkSize"] = chunkSize;
    j["frameDurationSeconds"] = frameDurationSeconds;
    j["maxSpeakers"] = maxSpeakers;
    j["sampleRate"] = sampleRate;
    j["maxNspks"] = maxNspks;
    j["hopLength"] = hopLength;
    j["winLength"] = winLength;
    j["nMels"] = nMels;
    j["contextSize"] = contextSize;
    j["subsampling"] = subsampling;
    j["convDelay"] = convDelay;
    j["nUnits"] = nUnits;
    j["nHeads"] = nHeads;
    j["encNLayers"] = encNLayers;
    j["decNLayers"] = decNLayers;
    j["convKernelSize"] = convKernelSize;
    return j.dump();
}

void LSEENDMetadata::validate() const {
    const std::pair<const char*, std::int64_t> positive[] = {
        {"chunkSize", chunkSize}, {"maxSpeakers", maxSpeakers}, {"sampleRate", sampleRate},
        {"maxNspks", maxNspks},   {"hopLength", hopLength},     {"winLength", winLength},
        {"nMels", nMels},         {"subsampling", subsampling}, {"nUnits", nUnits},
        {"nHeads", nHeads},       {"encNLayers", encNLayers},   {"decNLayers", decNLayers},
        {"convKernelSize", convKernelSize}};
    for (const auto& [name, v] : positive)
        if (v < 1) throw LSEENDError::initializationFailed(std::string("LS-EEND metadata \"") + name + "\" must be positive");
    for (const auto& [name, v] : {std::pair<const char*, std::int64_t>{"contextSize", contextSize}, {"convDelay", convDelay}})
        if (v < 0) throw LSEENDError::initializationFailed(std::string("LS-EEND metadata \"") + name + "\" is negative");
    if (!(frameDurationSeconds > 0) || !std::isfinite(frameDurationSeconds))
        throw LSEENDError::initializationFailed("LS-EEND metadata \"frameDurationSeconds\" must be positive");
    if (headDim() < 1) throw LSEENDError::initializationFailed("LS-EEND metadata \"nUnits\" is smaller than \"nHeads\"");
    // Relations the feature provider relies on. Each frame advances by one
    // hop inside one transform window, so the audio queue keeps nFFT - hop
    // samples of overlap; a chunk of mel frames advances by `subsampling`
    // frames inside its 2 x contextSize + 1 frames of context.
    const auto refuse = [](const std::string& what) {
        throw LSEENDError::initializationFailed("LS-EEND metadata " + what);
    };
    const auto quoted = [](const char* key, std::int64_t v) {
        return "\"" + std::string(key) + "\" (" + std::to_string(v) + ")";
    };
    if (sampleRate > kMaxSampleRate)
        refuse(quoted("sampleRate", sampleRate) + " is beyond " + std::to_string(kMaxSampleRate) +
               " Hz, the highest rate audio is recorded at");
    if (hopLength > winLength)
        refuse(quoted("hopLength", hopLength) + " is longer than " + quoted("winLength", winLength) +
               ": frames would skip audio and the transform windows would not overlap");
    if (contextSize > std::numeric_limits<std::int64_t>::max() / 4 || subsampling > 2 * contextSize + 1)
        refuse(quoted("subsampling", subsampling) + " is beyond 2 x " + quoted("contextSize", contextSize) +
               " + 1: a chunk of mel frames would advance past its own context");
    try {
        platform::coreml::DescribedMemory memory("LS-EEND metadata");
        describeMemory(memory);
    } catch (const MLModelDescriptionError& e) {
        throw LSEENDError::initializationFailed(e.what());
    }
}

void LSEENDMetadata::describeMemory(platform::coreml::DescribedMemory& memory) const {
    // Every size is worked out with checked arithmetic: a product or sum that
    // leaves 64 bits is refused like one past the bound.
    const auto need = [&](std::optional<std::int64_t> v, const char* what) {
        if (!v)
            throw MLModelDescriptionError("model description " + memory.origin() + " gives " + what +
                                          " a size beyond 64 bits");
        return *v;
    };
    const auto sum = [&](std::int64_t a, std::int64_t b, const char* what) { return need(checkedAdd(a, b), what); };
    const auto product = [&](std::int64_t a, std::int64_t b, const char* what) {
        return need(checkedMultiply(a, b), what);
    };
    const auto f32 = MLMultiArrayDataType::float32;
    const std::int64_t frames =
        sum(sum(product(chunkSize - 1, subsampling, "mel frames"), product(2, contextSize, "mel frames"), "mel frames"),
            1, "mel frames");
    // winLength <= nFFT, so nFFT + 1 cannot leave 64 bits.
    const std::int64_t fft = nFFT(), bins = fft / 2 + 1, block = AudioMelSpectrogram::kBlockFrames + 1;
    // The six states: the input's and a snapshot's.
    for (const auto& [name, shape] : std::initializer_list<std::pair<const char*, Shape>>{
             {"state \"enc_kv\"", encKvShape(*this)},
             {"state \"enc_scale\"", encScaleShape(*this)},
             {"state \"enc_conv_cache\"", encConvShape(*this)},
             {"state \"cnn_window\"", {1, nUnits, product(2, convDelay, "state \"cnn_window\"")}},
             {"state \"dec_kv\"", decKvShape(*this)},
             {"state \"dec_scale\"", decScaleShape(*this)}})
        memory.add(name, shape, f32, 2);
    memory.add("input \"features\"", {1, frames, nMels}, f32);
    memory.add("input \"valid_mask\"", {chunkSize}, f32);
    memory.add("output \"probs\"", {1, chunkSize, maxSpeakers}, f32, 2);
    // The timeline keeps a segment's scratch per speaker slot, and a snapshot
    // or its scratches() copies them.
    memory.addBytes("the timeline's scratch of each of \"maxSpeakers\" slots", {maxSpeakers},
                    sizeof(DiarizerTimeline::SegmentScratch), 2);
    memory.add("the decoder mask", {sum(chunkSize, convDelay, "the decoder mask")}, f32);
    // The mel front end keeps its filterbank as rows and flat, a window, a
    // frame, and transform buffers and scratch for a block of frames.
    memory.add("the mel filterbank", {nMels, bins}, f32, 2);
    memory.add("the transform window and frame", {2, fft}, f32);
    memory.add("the transform buffers", {block, 2, fft + 1}, f32);
    memory.add("the spectrum scratch", {block, bins}, f32);
    memory.add("the band scratch", {block, nMels}, f32);
    memory.add("the running mean", {nMels}, f32, 2);
    // The queues reserve two padded chunks each; a snapshot copies them.
    const std::int64_t audioChunk = need(checkedProduct({chunkSize, subsampling, hopLength}), "the audio queue");
    memory.add("the audio queue", {2, sum(audioChunk, fft - hopLength, "the audio queue")}, f32, 2);
    memory.add("the mel queue", {2, frames, nMels}, f32, 2);
    // One chunk's mel frames, computed before they are queued.
    memory.add("the mel frames of a chunk", {product(chunkSize, subsampling, "mel frames"), nMels}, f32);
    // The end-of-stream silence (up to a chunk more to end on a whole one),
    // added to the queue, and its mel frames.
    const std::int64_t pad =
        sum(need(flushSamples(), "the end-of-stream silence"), audioChunk, "the end-of-stream silence");
    memory.add("the end-of-stream silence", {pad}, f32, 2);
    memory.add("the mel frames of the end-of-stream silence", {sum(pad / hopLength, 1, "mel frames"), nMels}, f32, 2);
}

std::optional<std::int64_t> LSEENDMetadata::flushSamples() const {
    const auto delayed = checkedMultiply(convDelay, subsampling);
    const auto frames = delayed ? checkedAdd(contextSize, *delayed) : std::nullopt;
    const auto samples = frames ? checkedMultiply(hopLength, *frames) : std::nullopt;
    return samples ? checkedAdd(*samples, nFFT() / 2) : std::nullopt;
}

// ---------------------------------------------------------------- state

LSEENDState::LSEENDState(const LSEENDMetadata& m)
    : encRetKv(zeroArray(encKvShape(m))),
      encRetScale(zeroArray(encScaleShape(m))),
      encConvCache(zeroArray(encConvShape(m))),
      cnnWindow(zeroArray(cnnShape(m))),
      decRetKv(zeroArray(decKvShape(m))),
      decRetScale(zeroArray(decScaleShape(m))) {}

LSEENDState::LSEENDState(MLMultiArray a, MLMultiArray b, MLMultiArray c, MLMultiArray d, MLMultiArray e,
                         MLMultiArray f)
    : encRetKv(std::move(a)),
      encRetScale(std::move(b)),
      encConvCache(std::move(c)),
      cnnWindow(std::move(d)),
      decRetKv(std::move(e)),
      decRetScale(std::move(f)) {}

std::vector<LSEENDState::Binding> LSEENDState::bindings() const {
    return {{"enc_kv", "enc_kv_new", &encRetKv},       {"enc_scale", "enc_scale_new", &encRetScale},
            {"enc_conv_cache", "enc_conv_cache_new", &encConvCache}, {"cnn_window", "cnn_window_new", &cnnWindow},
            {"dec_kv", "dec_kv_new", &decRetKv},       {"dec_scale", "dec_scale_new", &decRetScale}};
}

LSEENDState LSEENDState::copy() const {
    auto dup = [](const MLMultiArray& a) {
        MLMultiArray b = ANEMemoryUtils::createAlignedArray(a.shape(), a.dataType(), true);
        ANEMemoryUtils::strideAwareCopy(a, b);
        return b;
    };
    return LSEENDState(dup(encRetKv), dup(encRetScale), dup(encConvCache), dup(cnnWindow), dup(decRetKv),
                       dup(decRetScale));
}

void LSEENDState::copy(LSEENDState& to) const {
    const auto from = bindings(), into = to.bindings();
    for (std::size_t i = 0; i < from.size(); ++i) ANEMemoryUtils::strideAwareCopy(*from[i].array, *into[i].array);
}

void LSEENDState::reset() {
    for (const auto& b : bindings()) resetData(*b.array, 0);
}

// ---------------------------------------------------------------- input

LSEENDInput::LSEENDInput(const LSEENDMetadata& m, std::optional<LSEENDState> state)
    : state_(state ? std::move(*state) : LSEENDState(m)),
      melFeatures_(zeroArray({1, m.melFrames(), m.nMels})),
      decoderMask_(zeroArray({m.chunkSize})),
      outputProbs_(ANEMemoryUtils::createAlignedArray({1, m.chunkSize, m.maxSpeakers}, MLMultiArrayDataType::float32,
                                                      false)) {
    bindOutputs();
}

void LSEENDInput::bindOutputs() {
    predictionOptions_.outputBackings.clear();
    predictionOptions_.outputBackings["probs"] = outputProbs_;
    for (const auto& b : state_.bindings()) predictionOptions_.outputBackings[b.output] = *b.array;
}

void LSEENDInput::setState(LSEENDState state) {
    state_ = std::move(state);
    bindOutputs();
}

std::set<std::string> LSEENDInput::featureNames() const {
    return {"features", "enc_kv", "enc_scale", "enc_conv_cache", "cnn_window", "dec_kv", "dec_scale", "valid_mask"};
}

std::optional<MLFeatureValue> LSEENDInput::featureValue(const std::string& name) const {
    if (name == "features") return MLFeatureValue(melFeatures_);
    if (name == "valid_mask") return MLFeatureValue(decoderMask_);
    for (const auto& b : state_.bindings())
        if (name == b.input) return MLFeatureValue(*b.array);
    return std::nullopt;
}

namespace {
void copyInto(std::span<const float> from, const MLMultiArray& to) {
    if (static_cast<std::int64_t>(from.size()) != to.count())
        throw LSEENDError::invalidInputSize("Input size mismatch: new=" + std::to_string(from.size()) +
                                            " expected=" + std::to_string(to.count()));
    ANEMemoryOptimizer().optimizedCopy(from, to, 0, false);
}
}  // namespace

void LSEENDInput::loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                             std::optional<std::int64_t> warmup) {
    copyInto(decoderMask, decoderMask_);
    copyInto(melFeatures, melFeatures_);
    if (warmup) {
        warmupFrames = *warmup;
    } else {
        warmupFrames = 0;
        for (float v : decoderMask) warmupFrames += v == 0.0f;
    }
}

void LSEENDInput::resetState() { state_.reset(); }

// ---------------------------------------------------------------- model

LSEENDModel::LSEENDModel(const fs::path& modelURL, MLComputeUnits computeUnits) : logger_("LS-EEND Model") {
    MLModelConfiguration config;
    config.computeUnits = computeUnits;
    model_ = MLModel::load(modelURL, config);
    const auto& meta = model_.modelDescription().metadata.creatorDefined;
    const auto it = meta.find("config");
    if (it == meta.end()) throw LSEENDError::initializationFailed("No `config` found in model metadata");
    const std::string file = (modelURL / "metadata.json").string();
    try {
        metadata_ = LSEENDMetadata::decode(it->second);
        metadata_.validate();
    } catch (const LSEENDMetadataDecodingError& e) {
        throw LSEENDMetadataDecodingError(file + ": " + e.what());
    } catch (const LSEENDError& e) {
        throw LSEENDError(e.kind(), file + ": " + e.what());
    }
}

std::shared_ptr<LSEENDModel> LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant variant,
                                                              ModelNames::LSEEND::StepSize stepSize,
                                                              const std::optional<fs::path>& cacheDirectory,
                                                              MLComputeUnits computeUnits, const ProgressHandler&,
                                                              const CancellationToken& cancel) {
    const fs::path models = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    fs::create_directories(models);
    const Repo repo = ModelNames::LSEEND::repo(variant);
    const fs::path repoFolder = models / repo.folderName();
    const std::string file = ModelNames::LSEEND::fileName(variant, stepSize);
    const std::string relative = repo.subPath() ? *repo.subPath() + "/" + file : file;
    const fs::path modelPath = repoFolder / relative;
    std::error_code ec;
    if (!fs::exists(modelPath, ec)) {
        AppLogger("LS-EEND Model")
            .info("Models not found in cache at " + modelPath.string() + "; downloading " + relative + "\u2026");
        ModelHub::download(repo, relative, repoFolder, DownloadConfig::defaultConfig(), {}, {}, std::nullopt, cancel);
    }
    if (!fs::exists(modelPath, ec))
        throw LSEENDError::initializationFailed("HF download completed but mlmodelc missing at " + modelPath.string() +
                                                ". Expected HF path: " + relative);
    return std::make_shared<LSEENDModel>(modelPath, computeUnits);
}

std::vector<float> LSEENDModel::predict(LSEENDInput& input) const {
    std::lock_guard lock(lock_);
    // The probabilities are read from the backing: an output of another shape is refused, not read past.
    const auto* declared = model_.modelDescription().output("probs");
    if (!declared || !declared->multiArrayConstraint ||
        !declared->multiArrayConstraint->accepts(input.outputProbs().shape()))
        throw LSEENDError::inferenceFailed("The model's \"probs\" output does not hold " +
                                           std::to_string(metadata_.chunkSize) + " x " +
                                           std::to_string(metadata_.maxSpeakers) + " probabilities");
    model_.prediction(input, input.predictionOptions());
    const std::int64_t warmup = std::clamp<std::int64_t>(input.warmupFrames, 0, metadata_.chunkSize);
    const std::int64_t n = metadata_.chunkSize - warmup, S = metadata_.maxSpeakers;
    if (n < 1 || S < 1) return {};
    const MLMultiArray& probs = input.outputProbs();
    const auto& strides = probs.strides();
    if (strides.back() != 1) {
        std::string list = "[";
        for (std::size_t i = 0; i < strides.size(); ++i) list += (i ? ", " : "") + std::to_string(strides[i]);
        throw LSEENDError::inferenceFailed("Probs innermost stride must be 1. CoreML model produced strides: " + list +
                                           "].");
    }
    const std::int64_t rowStride = strides[1];
    const float* p = probs.data<float>();
    std::vector<float> out(static_cast<std::size_t>(n * S));
    for (std::int64_t r = 0; r < n; ++r)
        std::copy_n(p + (warmup + r) * rowStride, S, out.begin() + r * S);
    return out;
}

}  // namespace zov::speech
