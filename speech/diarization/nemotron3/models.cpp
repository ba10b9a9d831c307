#include "speech/diarization/nemotron3/models.hpp"


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>

#include "platform/base/util.hpp"
#include "platform/blas/blas.hpp"
#include "speech/runtime/model_cache.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_configuration.hpp"
#include "speech/runtime/model_hub.hpp"
#include "speech/runtime/repository.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
using namespace platform::coreml;

namespace {

using Clock = std::chrono::steady_clock;
double nemotron3ModelsSecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
std::size_t nemotron3ModelsSz(std::int64_t v) { return static_cast<std::size_t>(v); }

constexpr std::int64_t kProjectionInputs = 1024;
constexpr std::size_t kProjectionBytes = 2097152;

std::optional<std::string> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return data;
}

std::string trim(const std::string& s) {
    const char* ws = " \t\n\r\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string nemotron3ModelsShapeText(const Shape& shape) {
    std::string t = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) t += (i ? ", " : "") + std::to_string(shape[i]);
    return t + "]";
}

// Copies floats into a 32-bit float input, zero after them; other types stay.
void copyInto(ANEMemoryOptimizer& optimizer, const std::vector<float>& from, const MLMultiArray& to) {
    if (to.dataType() != MLMultiArrayDataType::float32) return;
    const std::size_t n = std::min<std::size_t>(from.size(), nemotron3ModelsSz(to.count()));
    optimizer.optimizedCopy(std::span<const float>(from.data(), n), to, 0, true);
}

MLMultiArray outputOrBacking(const MLDictionaryFeatureProvider& result, const std::string& name,
                             const MLMultiArray& backing) {
    if (auto a = result.multiArray(name)) return *a;
    return backing;
}

}  // namespace

const AppLogger& Nemotron3Models::logger() {
    static const AppLogger instance("Nemotron3Models");
    return instance;
}

Nemotron3Models Nemotron3Models::loadFromHuggingFace(const Nemotron3Config& config,
                                                     const std::optional<fs::path>& cacheDirectory,
                                                     MLComputeUnits computeUnits,
                                                     const ProgressHandler& progressHandler,
                                                     const CancellationToken& cancel) {
    const Repo repo = Repo::nemotron3Diarization;
    const fs::path base = cacheDirectory ? fs::absolute(*cacheDirectory)
                                         : MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path repoFolder = base / repo.folderName();
    const std::string bundlePath = config.hubSubdirectory() + "/" + config.modelFileName;
    const fs::path modelURL = repoFolder / bundlePath;

    // Two processes fetching or loading into one folder would purge each
    // other's files; the repository lock lets one finish first.
    RepositoryLock lock(repoFolder, cancel);

    discardStaleCache(repoFolder);

    const DownloadConfig downloadConfig(1800, 1048576, 120, 4);
    if (!fs::exists(modelURL / "coremldata.bin")) {
        logger().info("Downloading " + bundlePath + " from " + repo.rawValue() + "...");
        ModelHub::download(repo, bundlePath, repoFolder, downloadConfig, progressHandler, {}, std::nullopt, cancel);
    }

    std::set<std::string> missing;
    std::vector<std::string> required{ModelNames::Nemotron3::silenceEmbeddingFile};
    if (config.splitGraph) required.push_back(ModelNames::Nemotron3::preEncodeProjectionFile);
    for (const auto& name : required)
        if (!fs::exists(repoFolder / name)) missing.insert(name);
    if (!missing.empty()) {
        ModelHub::download(
            repo, "", repoFolder, downloadConfig, {},
            [&](const std::string& path) { return missing.count(path) == 0; }, std::nullopt, cancel);
    }

    // The marker goes before the load: a folder whose model then fails to
    // load (no executor here, a platform refusal) keeps its files, and the
    // next call loads it again without fetching it all anew.
    try {
        atomicWriteFile(repoFolder / ModelNames::Nemotron3::weightsVersionFile,
                        ModelNames::Nemotron3::weightsVersion + "\n");
    } catch (const std::exception&) {
    }
    return loadModel(config, modelURL, repoFolder, computeUnits);
}

Nemotron3Models Nemotron3Models::load(const Nemotron3Config& config, const fs::path& directory,
                                      MLComputeUnits computeUnits) {
    return loadModel(config, directory / config.modelFileName, directory, computeUnits);
}

void Nemotron3Models::discardStaleCache(const fs::path& repoFolder) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(repoFolder, ec))) return;
    std::optional<std::string> tag;
    if (auto bytes = readBytes(repoFolder / ModelNames::Nemotron3::weightsVersionFile)) tag = trim(*bytes);
    if (tag && *tag == ModelNames::Nemotron3::weightsVersion) return;
    logger().info("Cached Nemotron 3 models are from " + (tag ? *tag : std::string("an earlier release")) +
                  "; replacing with " + ModelNames::Nemotron3::weightsVersion + ".");
    fs::remove_all(repoFolder);  // throws the file system's error
}

std::vector<float> Nemotron3Models::silenceEmbeddingFromBytes(std::string_view bytes, std::int64_t dims) {
    const std::string name = ModelNames::Nemotron3::silenceEmbeddingFile;
    const std::size_t n = bytes.size() / 4;
    if (dims < 0 || static_cast<std::uint64_t>(dims) != n)
        throw Nemotron3Error::modelLoadFailed(name + " has " + std::to_string(n) + " floats, expected " +
                                              std::to_string(dims));
    // A cut or padded transfer: the table is not whole floats.
    if (bytes.size() % 4 != 0)
        throw Nemotron3Error::modelLoadFailed(name + " has " + std::to_string(bytes.size() % 4) +
                                              (bytes.size() % 4 == 1 ? " byte" : " bytes") + " beyond its " +
                                              std::to_string(n) + " floats");
    std::vector<float> silence(bytes.size() / 4);
    if (!silence.empty()) std::memcpy(silence.data(), bytes.data(), bytes.size());
    for (std::size_t i = 0; i < silence.size(); ++i)
        if (!std::isfinite(silence[i]))
            throw Nemotron3Error::modelLoadFailed(name + " holds a value that is not a finite number at index " +
                                                  std::to_string(i));
    return silence;
}

Nemotron3Models Nemotron3Models::loadModel(const Nemotron3Config& config, const fs::path& modelURL,
                                           const fs::path& assets, MLComputeUnits computeUnits) {
    const auto start = Clock::now();
    fs::path location = modelURL;
    std::error_code ec;
    if (!fs::exists(modelURL, ec)) {
        fs::path package = modelURL;
        package.replace_extension("mlpackage");
        if (!fs::exists(package, ec))
            throw Nemotron3Error::modelLoadFailed("Neither " + config.modelFileName +
                                                  " nor its .mlpackage found at " + modelURL.parent_path().string());
        location = package;  // loading compiles it, and the compiled copy goes with the model
    }
    MLModelConfiguration modelConfig;
    modelConfig.computeUnits = computeUnits;
    MLModel model = MLModel::load(location, modelConfig);

    const auto silBytes = readBytes(assets / ModelNames::Nemotron3::silenceEmbeddingFile);
    if (!silBytes)
        throw Nemotron3Error::modelLoadFailed("Missing learnable_sil_emb.bin in " + assets.string());
    std::vector<float> silence = silenceEmbeddingFromBytes(*silBytes, config.preEncoderDims);

    std::optional<std::vector<float>> projection;
    if (config.splitGraph) {
        const auto projBytes = readBytes(assets / ModelNames::Nemotron3::preEncodeProjectionFile);
        if (!projBytes || projBytes->size() != kProjectionBytes)
            throw Nemotron3Error::modelLoadFailed(
                "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + assets.string());
        projection.emplace(kProjectionBytes / 4);
        std::memcpy(projection->data(), projBytes->data(), kProjectionBytes);
    }

    const double duration = nemotron3ModelsSecondsSince(start);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", duration);
    logger().info(std::string("Loaded Nemotron 3 diarization model in ") + text + "s");
    return Nemotron3Models(config, std::move(model), std::move(silence), std::move(projection), duration);
}

Nemotron3Models::Nemotron3Models(const Nemotron3Config& config, MLModel model, std::vector<float> silenceEmbedding,
                                 std::optional<std::vector<float>> preEncodeProjection, double compilationDuration)
    : model_(std::move(model)),
      silenceEmbedding_(std::make_shared<const std::vector<float>>(std::move(silenceEmbedding))),
      preEncodeProjection_(std::make_shared<const std::optional<std::vector<float>>>(std::move(preEncodeProjection))),
      compilationDuration_(compilationDuration),
      buffers_(std::make_shared<Buffers>()) {
    Buffers& b = *buffers_;
    const std::int64_t D = config.preEncoderDims, N = config.numSpeakers, P = config.packedFrames();
    b.chunkArray = b.memoryOptimizer.createAlignedArray({1, config.chunkMelFrames(), config.melFeatures},
                                                        MLMultiArrayDataType::float32);
    b.spkcacheArray = b.memoryOptimizer.createAlignedArray({1, config.spkcacheLen, D}, MLMultiArrayDataType::float32);
    b.fifoArray = b.memoryOptimizer.createAlignedArray({1, config.fifoLen, D}, MLMultiArrayDataType::float32);
    b.chunkLengthArray = b.memoryOptimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
    b.spkcacheLengthArray = b.memoryOptimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
    b.fifoLengthArray = b.memoryOptimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
    if (config.splitGraph) {
        b.packedArray = b.memoryOptimizer.createAlignedArray({1, P, D}, MLMultiArrayDataType::float32);
        b.attnBiasArray = MLMultiArray({1, 1, 1, P}, MLMultiArrayDataType::float32);
        b.outputMaskArray = MLMultiArray({1, P, 1}, MLMultiArrayDataType::float32);
    }
    b.predsBacking = outputBacking(model_, "speaker_preds", {1, P, N});
    b.hiresBacking = outputBacking(model_, "speaker_preds_10ms", {1, P * config.upsampleFactor, N});
    if (!config.splitGraph)
        b.embsBacking = outputBacking(model_, "chunk_pre_encode_embs", {1, config.chunkEncFrames(), D});
    b.predictionOptions.outputBackings["speaker_preds"] = b.predsBacking;
    b.predictionOptions.outputBackings["speaker_preds_10ms"] = b.hiresBacking;
    if (b.embsBacking) b.predictionOptions.outputBackings["chunk_pre_encode_embs"] = *b.embsBacking;
}

MLMultiArray Nemotron3Models::outputBacking(const MLModel& model, const std::string& name,
                                            const std::vector<std::int64_t>& shape) {
    std::optional<MLMultiArrayDataType> type;
    if (model) {
        if (const auto* out = model.modelDescription().output(name); out && out->multiArrayConstraint)
            type = out->multiArrayConstraint->dataType;
    }
    return outputBacking(type, shape);
}

MLMultiArray Nemotron3Models::outputBacking(std::optional<MLMultiArrayDataType> declaredType,
                                            const std::vector<std::int64_t>& shape) {
    return MLMultiArray(shape, declaredType.value_or(MLMultiArrayDataType::float16));
}

MLDictionaryFeatureProvider Nemotron3Models::predict(const MLFeatureProvider& input) const {
    MLPredictionOptions& options = buffers_->predictionOptions;
    try {
        return model_.prediction(input, options);
    } catch (const std::exception& e) {
        if (options.outputBackings.empty() || isCancellation(e)) throw;
        logger().warning(std::string("Output backings rejected (") + e.what() + "); retrying without them");
        options.outputBackings.clear();
        return model_.prediction(input, options);
    }
}

void Nemotron3Models::checkOutputs(const Output& out, const Nemotron3Config& config) const {
    const std::int64_t P = config.packedFrames(), N = config.numSpeakers;
    auto check = [](const char* name, std::size_t have, std::int64_t need, const Shape& shape) {
        if (have != nemotron3ModelsSz(need))
            throw Nemotron3Error::inferenceFailed(std::string(name) + " has " + std::to_string(have) +
                                                  " values, expected shape " + nemotron3ModelsShapeText(shape));
    };
    check("speaker_preds", out.predictions.size(), P * N, {1, P, N});
    check("speaker_preds_10ms", out.highResPredictions.size(), P * config.upsampleFactor * N,
          {1, P * config.upsampleFactor, N});
    check("chunk_pre_encode_embs", out.chunkEmbeddings.size(), config.chunkEncFrames() * config.preEncoderDims,
          {1, config.chunkEncFrames(), config.preEncoderDims});
}

Nemotron3Models::Output Nemotron3Models::run(const std::vector<float>& chunk, std::int64_t chunkLength,
                                             const Nemotron3StreamingState& state,
                                             const Nemotron3Config& config) const {
    Buffers& b = *buffers_;
    auto clock = Clock::now();
    Output out;
    copyInto(b.memoryOptimizer, chunk, b.chunkArray);
    copyInto(b.memoryOptimizer, state.spkcache, b.spkcacheArray);
    copyInto(b.memoryOptimizer, state.fifo, b.fifoArray);
    b.chunkLengthArray[0] = static_cast<double>(static_cast<std::int32_t>(chunkLength));
    b.spkcacheLengthArray[0] = static_cast<double>(static_cast<std::int32_t>(state.spkcacheLength));
    b.fifoLengthArray[0] = static_cast<double>(static_cast<std::int32_t>(state.fifoLength));
    MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{
        {"chunk", b.chunkArray},
        {"chunk_lengths", b.chunkLengthArray},
        {"spkcache", b.spkcacheArray},
        {"spkcache_lengths", b.spkcacheLengthArray},
        {"fifo", b.fifoArray},
        {"fifo_lengths", b.fifoLengthArray},
    });
    out.inputPrepSeconds = nemotron3ModelsSecondsSince(clock);
    clock = Clock::now();

    const auto result = predict(input);
    out.predictSeconds = nemotron3ModelsSecondsSince(clock);
    clock = Clock::now();

    const MLMultiArray preds = outputOrBacking(result, "speaker_preds", b.predsBacking);
    const MLMultiArray hires = outputOrBacking(result, "speaker_preds_10ms", b.hiresBacking);
    MLMultiArray embs;
    if (auto a = result.multiArray("chunk_pre_encode_embs"))
        embs = *a;
    else if (b.embsBacking)
        embs = *b.embsBacking;
    else
        throw Nemotron3Error::inferenceFailed("Missing chunk_pre_encode_embs output");
    out.predictions = floats(preds);
    out.highResPredictions = floats(hires);
    out.chunkEmbeddings = floats(embs);
    const std::int64_t s = config.subsamplingFactor;
    out.chunkLength = (chunkLength + s - 1) / s;
    out.readbackSeconds = nemotron3ModelsSecondsSince(clock);
    checkOutputs(out, config);
    return out;
}

Nemotron3Models::Output Nemotron3Models::runSplit(const std::vector<float>& chunk, std::int64_t chunkLength,
                                                  const Nemotron3StreamingState& state,
                                                  const Nemotron3Config& config) const {
    Buffers& b = *buffers_;
    const auto& projection = *preEncodeProjection_;
    if (!b.packedArray || !b.attnBiasArray || !b.outputMaskArray || !projection)
        throw Nemotron3Error::invalidState("runSplit called on a non-split configuration");
    const std::int64_t E = config.chunkEncFrames(), D = config.preEncoderDims, s = config.subsamplingFactor;
    const std::int64_t P = config.packedFrames();
    if (s * config.melFeatures != kProjectionInputs)
        throw Nemotron3Error::invalidState("the pre-encoder projection takes 1024 inputs per encoder frame");
    if (static_cast<std::int64_t>(chunk.size()) < E * kProjectionInputs)
        throw Nemotron3Error::invalidState("chunk holds " + std::to_string(chunk.size()) + " values, expected " +
                                           std::to_string(E * kProjectionInputs));
    if (static_cast<std::int64_t>(projection->size()) < kProjectionInputs * D)
        throw Nemotron3Error::invalidState("projection is smaller than [1024," + std::to_string(D) + "]");

    auto clock = Clock::now();
    Output out;
    std::vector<float> X(nemotron3ModelsSz(E * D), 0.0f);
    blas::sgemm(blas::Transpose::no, blas::Transpose::no, static_cast<int>(E), static_cast<int>(D),
                static_cast<int>(kProjectionInputs), 1.0f, chunk.data(), static_cast<int>(kProjectionInputs),
                projection->data(), static_cast<int>(D), 0.0f, X.data(), static_cast<int>(D));

    const std::int64_t vChunk = std::min((chunkLength + s - 1) / s, E);
    const std::int64_t c = std::min(state.spkcacheLength, config.spkcacheLen);
    const std::int64_t f = std::min(state.fifoLength, config.fifoLen);
    const std::int64_t V = c + f + vChunk;
    std::vector<float> packed(nemotron3ModelsSz(P * D), 0.0f);
    std::copy_n(state.spkcache.begin(), c * D, packed.begin());
    std::copy_n(state.fifo.begin(), f * D, packed.begin() + c * D);
    std::copy_n(X.begin(), vChunk * D, packed.begin() + (c + f) * D);
    b.memoryOptimizer.optimizedCopy(packed, *b.packedArray, 0, true);
    for (std::int64_t i = 0; i < P; ++i) {
        (*b.attnBiasArray)[i] = i < V ? 0.0 : -30000.0;
        (*b.outputMaskArray)[i] = i < V ? 1.0 : 0.0;
    }
    MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{
        {"packed", *b.packedArray},
        {"attn_bias", *b.attnBiasArray},
        {"output_mask", *b.outputMaskArray},
    });
    out.inputPrepSeconds = nemotron3ModelsSecondsSince(clock);
    clock = Clock::now();

    const auto result = predict(input);
    out.predictSeconds = nemotron3ModelsSecondsSince(clock);
    clock = Clock::now();

    out.predictions = floats(outputOrBacking(result, "speaker_preds", b.predsBacking));
    out.highResPredictions = floats(outputOrBacking(result, "speaker_preds_10ms", b.hiresBacking));
    out.chunkEmbeddings = std::move(X);
    out.chunkLength = vChunk;
    out.readbackSeconds = nemotron3ModelsSecondsSince(clock);
    checkOutputs(out, config);
    return out;
}

std::vector<float> Nemotron3Models::floats(const MLMultiArray& array) {
    const Shape& shape = array.shape();
    const Strides& strides = array.strides();
    const std::int64_t count = elementCount(shape);
    std::vector<float> out(nemotron3ModelsSz(count));
    auto perElement = [&] {
        for (std::int64_t i = 0; i < count; ++i) out[nemotron3ModelsSz(i)] = array[i].floatValue();
        return out;
    };
    if (count == 0) return out;
    if (strides.empty() || strides.back() != 1) return perElement();
    std::int64_t rows = 0, cols = 0, rowStride = 0;
    const std::size_t rank = shape.size();
    bool leadingOnes = rank >= 2;
    for (std::size_t i = 0; leadingOnes && i + 2 < rank; ++i) leadingOnes = shape[i] == 1;
    if (leadingOnes) {
        rows = shape[rank - 2];
        cols = shape[rank - 1];
        rowStride = strides[rank - 2];
    } else if (denseStrides(shape) == strides) {
        rows = 1;
        cols = count;
        rowStride = count;
    } else {
        return perElement();
    }
    if (array.dataType() == MLMultiArrayDataType::float32) {
        const float* src = array.data<float>();
        for (std::int64_t r = 0; r < rows; ++r) std::copy_n(src + r * rowStride, cols, out.begin() + r * cols);
    } else if (array.dataType() == MLMultiArrayDataType::float16) {
        const Float16* src = array.data<Float16>();
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t c = 0; c < cols; ++c) out[nemotron3ModelsSz(r * cols + c)] = fromHalf(src[r * rowStride + c]);
    } else {
        return perElement();
    }
    return out;
}

}  // namespace zov::speech
