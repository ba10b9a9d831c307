#include "speech/asr/lfm3/coreai.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/coreml/described_memory.hpp"
#include "platform/coreml/model.hpp"

namespace zov::speech {

namespace ai = platform::coreai;
namespace fs = std::filesystem;

namespace {

std::string quotedList(const std::vector<std::string>& names) {
    std::string s = "[";
    for (std::size_t i = 0; i < names.size(); ++i) s += (i ? ", \"" : "\"") + names[i] + "\"";
    return s + "]";
}

std::string shapeList(const std::vector<std::int64_t>& shape) {
    std::string s = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
}

std::optional<ai::NDArrayDescriptor> arrayOf(const std::optional<ai::ValueDescriptor>& v) {
    if (!v || !v->ndArray) return std::nullopt;
    return v->ndArray;
}

// A declared last dimension, or `otherwise` when the shape is empty or leaves it open.
std::int64_t lastDimension(const ai::NDArrayDescriptor& d, std::int64_t otherwise) {
    return d.shape.empty() || d.shape.back() < 0 ? otherwise : d.shape.back();
}

// A code given as a float; out of range reads as -1, which nothing accepts.
std::int32_t codeOf(float v) { return std::isfinite(v) && std::abs(v) < 1e9f ? static_cast<std::int32_t>(v) : -1; }

const std::vector<std::string> kStates{"keyCache", "valueCache", "convStates"};

}  // namespace

LFM3AudioCoreAIBackbone::LFM3AudioCoreAIBackbone(const fs::path& bundle, LFM3AudioEmbeddingTable embedding,
                                                 std::int64_t cacheLength, std::int64_t chunk,
                                                 platform::coreml::DescribedMemory& memory) {
    ai::SpecializationOptions options;
    options.preferredComputeUnitKind = ai::ComputeUnitKind::gpu;
    options.expectFrequentReshapes = true;
    std::vector<ai::AIModel> models;
    for (int i = 0; i < 3; ++i) models.emplace_back(bundle, options);
    const auto& first = models[0];

    const auto contract = [] { return LFM3AudioError::invalidModel("unexpected Core AI LM bundle contract"); };
    const auto mainDescriptor = first.functionDescriptor("main");
    if (!mainDescriptor || mainDescriptor->inputNames.size() < 2 || mainDescriptor->inputNames[0] != "inputs_embeds")
        throw contract();
    const auto embeds = arrayOf(mainDescriptor->inputDescriptor("inputs_embeds"));
    const auto positions = arrayOf(mainDescriptor->inputDescriptor(mainDescriptor->inputNames[1]));
    const auto logits = arrayOf(mainDescriptor->outputDescriptor("logits"));
    if (!embeds || !positions || !logits) throw contract();
    const auto hiddenDescriptor = first.functionDescriptor("hidden");
    const auto hiddenOut = hiddenDescriptor ? arrayOf(hiddenDescriptor->outputDescriptor("hidden")) : std::nullopt;
    if (!hiddenOut) throw contract();
    auto stateNames = mainDescriptor->stateNames;
    std::sort(stateNames.begin(), stateNames.end());
    auto expected = kStates;
    std::sort(expected.begin(), expected.end());
    if (stateNames != expected) throw contract();

    auto take = [](const ai::AIModel& m, const std::string& name) {
        auto f = m.loadFunction(name);
        if (!f)
            throw LFM3AudioError::invalidModel("Core AI bundle has no `" + name + "` function (" +
                                               quotedList(m.functionNames()) + ")");
        return *f;
    };
    prefill_.wrappedValue = take(models[1], "prefill");
    main_.wrappedValue = take(models[0], "main");
    hiddenFunction_.wrappedValue = take(models[2], "hidden");

    // The states, open dimensions as long as the cache, and what each feed
    // allocates, counted before any of it is.
    std::vector<ai::NDArrayDescriptor> stateDescriptors;
    const std::int64_t width = lastDimension(*embeds, 2048), vocab = lastDimension(*logits, embedding.vocab);
    try {
        memory.chargeTo((bundle / "metadata.json").string());
        for (const auto& name : kStates) {
            const auto d = arrayOf(mainDescriptor->stateDescriptor(name));
            if (!d) throw LFM3AudioError::invalidModel("Core AI state " + name);
            auto shape = d->shape;
            for (auto& x : shape)
                if (x < 0) x = cacheLength;
            const auto bytes = static_cast<std::int64_t>(ai::scalarSize(d->scalarType));
            memory.addBytes("state \"" + name + "\"", shape, bytes);
            stateDescriptors.push_back(d->resolvingDynamicDimensions(shape));
        }
        memory.addBytes("the embedded rows of a feed", {cacheLength, width}, sizeof(LFM3Half));
        memory.addBytes("the positions", {cacheLength}, sizeof(std::int32_t));
        memory.addBytes("the embeddings of a chunk", {std::max<std::int64_t>(chunk, 1), width},
                        static_cast<std::int64_t>(ai::scalarSize(embeds->scalarType)));
        memory.addBytes("output \"logits\"", {vocab}, static_cast<std::int64_t>(ai::scalarSize(logits->scalarType)));
        memory.addBytes("the logits", {vocab}, sizeof(float));
        memory.addBytes("output \"hidden\"", {lastDimension(*hiddenOut, width)},
                        static_cast<std::int64_t>(ai::scalarSize(hiddenOut->scalarType)));
    } catch (const platform::coreml::MLModelDescriptionError& e) {
        throw LFM3AudioError::invalidModel(e.what());
    }
    std::vector<NDArray> states;
    for (const auto& d : stateDescriptors) {
        NDArray a(d);
        zero(a);
        states.push_back(a);
    }

    models_.wrappedValue = std::move(models);
    embeddingsInput_.wrappedValue = *embeds;
    positionsInput_.wrappedValue = *positions;
    positionsName_ = mainDescriptor->inputNames[1];
    logitsOutput_.wrappedValue = *logits;
    hiddenOutput_.wrappedValue = *hiddenOut;
    embedding_ = std::move(embedding);
    hiddenSize_ = width;
    vocab_ = vocab;
    chunk_ = std::max<std::int64_t>(chunk, 1);
    cacheLength_ = cacheLength;
    keyCache_.wrappedValue = states[0];
    valueCache_.wrappedValue = states[1];
    convStates_.wrappedValue = states[2];
    logits_.assign(static_cast<std::size_t>(std::max<std::int64_t>(vocab_, 0)), 0.0f);
    if (embedding_.hidden != hiddenSize_)
        throw LFM3AudioError::invalidModel("Core AI hidden size " + std::to_string(hiddenSize_) + " != embedding " +
                                           std::to_string(embedding_.hidden));
}

void LFM3AudioCoreAIBackbone::zero(const NDArray& a) {
    const std::size_t width = a.scalarType() == ai::ScalarType::float16 ? 2 : 4;
    const auto shape = a.shape();
    const auto strides = a.strides();
    const std::int64_t count =
        shape.empty() || strides.empty() ? 1 : std::max<std::int64_t>(shape[0] * strides[0], 1);
    std::memset(a.mutableRawView(), 0, static_cast<std::size_t>(count) * width);
}

std::int64_t LFM3AudioCoreAIBackbone::offset() const {
    std::lock_guard lock(boxes_);
    return offset_;
}

void LFM3AudioCoreAIBackbone::reset() {
    std::lock_guard lock(boxes_);
    if (!keyCache_.wrappedValue || !valueCache_.wrappedValue || !convStates_.wrappedValue)
        throw LFM3AudioError::processingFailed("Core AI states in use");
    for (const auto* box : {&keyCache_, &valueCache_, &convStates_}) zero(*box->wrappedValue);
    offset_ = 0;
}

std::optional<ai::NDArray> LFM3AudioCoreAIBackbone::run(const ai::InferenceFunction& function,
                                                        const std::vector<LFM3Half>& rows, std::int64_t start,
                                                        std::int64_t end, const std::optional<Output>& output) {
    const std::int64_t d = end - start, H = hiddenSize_;
    std::int64_t base = 0;
    {
        std::lock_guard lock(boxes_);
        base = offset_;
    }
    NDArray embeds(embeddingsInput_.wrappedValue->resolvingDynamicDimensions({1, d, H}));
    std::memcpy(embeds.mutableRawView(), rows.data() + start * H, static_cast<std::size_t>(d * H) * sizeof(LFM3Half));
    NDArray positions(positionsInput_.wrappedValue->resolvingDynamicDimensions({1, base + d}));
    auto* p = positions.mutableView<std::int32_t>();
    for (std::int64_t i = 0; i < base + d; ++i) p[i] = static_cast<std::int32_t>(i);
    const std::map<std::string, NDArray> inputs{{"inputs_embeds", embeds}, {positionsName_, positions}};

    ai::MutableViews states;
    {
        std::lock_guard lock(boxes_);
        if (!keyCache_.wrappedValue || !valueCache_.wrappedValue || !convStates_.wrappedValue)
            throw LFM3AudioError::processingFailed("Core AI states in use");
        states.insert(*std::exchange(keyCache_.wrappedValue, std::nullopt), "keyCache");
        states.insert(*std::exchange(valueCache_.wrappedValue, std::nullopt), "valueCache");
        states.insert(*std::exchange(convStates_.wrappedValue, std::nullopt), "convStates");
    }
    auto putBack = [&] {
        std::lock_guard lock(boxes_);
        keyCache_.wrappedValue = *states.find("keyCache");
        valueCache_.wrappedValue = *states.find("valueCache");
        convStates_.wrappedValue = *states.find("convStates");
    };
    ai::MutableViews outputs;
    std::optional<NDArray> out;
    try {
        if (output) {
            out = NDArray(output->descriptor.resolvingDynamicDimensions({1, d, lastDimension(output->descriptor, H)}));
            outputs.insert(*out, output->name);
        }
        function.run(inputs, states, outputs);
    } catch (...) {
        putBack();
        throw;
    }
    putBack();
    std::lock_guard lock(boxes_);
    offset_ += d;
    return out;
}

LFM3AudioFeedResult LFM3AudioCoreAIBackbone::feed(const LFM3AudioRows& rows, const LFM3AudioWant& want) {
    const std::int64_t H = hiddenSize_;
    const std::int64_t n = lfm3AudioRowCount(rows, H);
    if (n < 1) throw LFM3AudioError::processingFailed("empty feed");
    const std::int64_t at = offset();
    if (at + n > cacheLength_) throw LFM3AudioError::contextFull(at + n, cacheLength_);
    std::vector<LFM3Half> buffer(static_cast<std::size_t>(n * H), LFM3Half(0.0f));
    std::int64_t usedAudio = 0;
    lfm3AudioWriteRows(rows, embedding_, H, 0, n, usedAudio, buffer.data());
    for (std::int64_t s = 0; s < n - 1; s += chunk_) run(*prefill_.wrappedValue, buffer, s, std::min(n - 1, s + chunk_), {});

    LFM3AudioFeedResult result;
    if (want.wantsHidden) {
        auto out = run(*hiddenFunction_.wrappedValue, buffer, n - 1, n, Output{"hidden", *hiddenOutput_.wrappedValue});
        if (!out || out->count() < H) throw LFM3AudioError::processingFailed("Core AI hidden output");
        const auto* h = out->view<LFM3Half>();
        result.hidden.assign(h, h + H);
        return result;
    }
    auto out = run(*main_.wrappedValue, buffer, n - 1, n, Output{"logits", *logitsOutput_.wrappedValue});
    if (!out || out->count() < vocab_) throw LFM3AudioError::processingFailed("Core AI logits output");
    const auto* l = out->view<LFM3Half>();
    for (std::int64_t i = 0; i < vocab_; ++i) logits_[static_cast<std::size_t>(i)] = float(l[i]);
    for (auto id : want.suppress)
        if (id >= 0 && id < vocab_) logits_[static_cast<std::size_t>(id)] = -std::numeric_limits<float>::infinity();
    result.token = static_cast<std::int32_t>(std::max_element(logits_.begin(), logits_.end()) - logits_.begin());
    return result;
}

LFM3AudioCoreAIDepthDecoder::LFM3AudioCoreAIDepthDecoder(const fs::path& bundle,
                                                         const LFM3AudioSpeechSampling& sampling,
                                                         platform::coreml::DescribedMemory& memory) {
    ai::SpecializationOptions options;
    options.preferredComputeUnitKind = ai::ComputeUnitKind::gpu;
    ai::AIModel model(bundle, options);
    auto function = model.loadFunction("depth_frame");
    auto descriptor = model.functionDescriptor("depth_frame");
    if (!function || !descriptor)
        throw LFM3AudioError::invalidModel("Core AI depth bundle has no `depth_frame` (" +
                                           quotedList(model.functionNames()) + ")");
    std::map<std::string, ai::NDArrayDescriptor> descriptors;
    for (const char* name : {"h", "sched", "noise", "present", "params"}) {
        const auto d = arrayOf(descriptor->inputDescriptor(name));
        if (!d) throw LFM3AudioError::invalidModel(std::string("Core AI depth_frame input ") + name);
        descriptors[name] = *d;
    }
    const auto codes = arrayOf(descriptor->outputDescriptor("codes"));
    if (!codes) throw LFM3AudioError::invalidModel("Core AI depth_frame output codes");
    descriptors["codes"] = *codes;
    // Each frame allocates every input and the codes as declared.
    try {
        memory.chargeTo((bundle / "metadata.json").string());
        for (const auto& [name, d] : descriptors)
            if (std::all_of(d.shape.begin(), d.shape.end(), [](std::int64_t x) { return x >= 0; }))
                memory.addBytes("\"" + name + "\"", d.shape, static_cast<std::int64_t>(ai::scalarSize(d.scalarType)));
    } catch (const platform::coreml::MLModelDescriptionError& e) {
        throw LFM3AudioError::invalidModel(e.what());
    }
    model_.wrappedValue = std::move(model);
    function_.wrappedValue = std::move(*function);
    descriptors_.wrappedValue = std::move(descriptors);
    params_ = {LFM3Half(1.0f / sampling.temperature), LFM3Half(sampling.penalty),
               LFM3Half(sampling.topK > 0 ? 1.0f : 0.0f), LFM3Half(1.0f)};
}

ai::NDArray LFM3AudioCoreAIDepthDecoder::array(const std::string& name, const std::vector<LFM3Half>& values) const {
    auto it = descriptors_.wrappedValue->find(name);
    if (it == descriptors_.wrappedValue->end()) throw LFM3AudioError::invalidModel("input " + name);
    ai::NDArray a(it->second);
    const auto& shape = a.shape();
    std::int64_t product = 1;
    for (auto d : shape) product *= d;
    if (shape.size() > 2 || product != static_cast<std::int64_t>(values.size()) ||
        a.scalarType() != ai::ScalarType::float16)
        throw LFM3AudioError::processingFailed("depth_frame " + name + ": " + std::to_string(values.size()) +
                                               " values for shape " + shapeList(shape));
    // Dense rows: the first-dimension stride is the row length.
    std::memcpy(a.mutableRawView(), values.data(), values.size() * sizeof(LFM3Half));
    return a;
}

std::vector<std::int32_t> LFM3AudioCoreAIDepthDecoder::frame(const std::vector<LFM3Half>& hidden,
                                                             const LFM3AudioDepthFrame& frame,
                                                             const std::vector<LFM3Half>& present) {
    std::lock_guard lock(mutex_);
    const std::map<std::string, ai::NDArray> inputs{{"h", array("h", hidden)},
                                                    {"sched", array("sched", frame.schedule())},
                                                    {"noise", array("noise", frame.noise)},
                                                    {"present", array("present", present)},
                                                    {"params", array("params", params_)}};
    auto it = descriptors_.wrappedValue->find("codes");
    if (it == descriptors_.wrappedValue->end()) throw LFM3AudioError::invalidModel("codes");
    ai::NDArray codes(it->second);
    ai::MutableViews outputs;
    outputs.insert(codes, "codes");
    function_.wrappedValue->run(inputs, ai::MutableViews{}, outputs);
    if (codes.count() < LFM3AudioDepth::codebooks)
        throw LFM3AudioError::processingFailed("depth_frame gave " + std::to_string(codes.count()) + " codes");
    std::vector<std::int32_t> out(LFM3AudioDepth::codebooks);
    for (std::int64_t i = 0; i < LFM3AudioDepth::codebooks; ++i) {
        switch (codes.scalarType()) {
            case ai::ScalarType::int32: out[i] = codes.view<std::int32_t>()[i]; break;
            case ai::ScalarType::float32: out[i] = codeOf(codes.view<float>()[i]); break;
            case ai::ScalarType::float16: out[i] = codeOf(float(codes.view<LFM3Half>()[i])); break;
        }
    }
    return out;
}

}  // namespace zov::speech
