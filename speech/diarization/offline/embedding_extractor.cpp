#include "speech/diarization/offline/embedding_extractor.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/base/util.hpp"
#include "speech/diarization/offline/profiling.hpp"
#include "speech/diarization/offline/weight_interpolation.hpp"
#include "speech/runtime/feature_providers.hpp"

namespace zov::speech {

using platform::coreml::MLFeatureType;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayConstraint;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayShapeConstraintType;

namespace {

using Clock = std::chrono::steady_clock;

std::string dims(const std::vector<std::int64_t>& shape) {
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? "\u00d7" : "") + std::to_string(shape[i]);
    return text;
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

[[noreturn]] void missing(const AppLogger& logger, const std::string& message) {
    logger.error(message);
    throw OfflineDiarizationError::processingFailed(message);
}

const MLMultiArrayConstraint* arrayConstraint(const platform::coreml::MLFeatureDescription* d) {
    return d && d->multiArrayConstraint ? &*d->multiArrayConstraint : nullptr;
}

}  // namespace

OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(MLModel fbank, MLModel embedding,
                                                     std::optional<PLDATransform> plda, OfflineDiarizerConfig c)
    : fbankModel(std::move(fbank)), embeddingModel(std::move(embedding)), pldaTransform(std::move(plda)),
      config(std::move(c)) {
    const std::int64_t W = windowSamples();
    const auto& fd = fbankModel.modelDescription();
    const auto* audio = arrayConstraint(fd.input(fbankInputName));
    if (!audio) missing(logger, "FBANK model is missing `audio` multiarray input; required for offline pipeline");
    audioSampleCount = std::max<std::int64_t>(1, std::min(resolveElementCount(audio, W), W));
    std::int64_t rank = std::max<std::int64_t>(3, dimensionHint(audio));
    std::vector<std::int64_t> fallback(static_cast<std::size_t>(rank - 1), 1);
    fallback.push_back(audioSampleCount);
    fbankInputShape = sanitizedShape(audio, fallback);

    const auto* out = fd.output(fbankOutputName);
    if (!out || out->type != MLFeatureType::multiArray) missing(logger, "FBANK model missing `fbank_features` multiarray output");
    const auto& ed = embeddingModel.modelDescription();
    const auto* features = ed.input(fbankFeatureName);
    if (!features || features->type != MLFeatureType::multiArray)
        missing(logger, "Embedding model missing `fbank_features` multiarray input");
    const auto* weights = arrayConstraint(ed.input(weightInputName));
    if (!weights) missing(logger, "Embedding model missing `weights` multiarray input");
    weightFrameCount = std::max<std::int64_t>(1, resolveElementCount(weights, 589));
    rank = std::max<std::int64_t>(2, dimensionHint(weights));
    fallback.assign(static_cast<std::size_t>(rank - 1), 1);
    fallback.push_back(weightFrameCount);
    weightInputShape = sanitizedShape(weights, fallback);
    modelBatchLimit = std::clamp<std::int64_t>(config.embedding.batchSize, 1, 32);
    if (!ed.output(embeddingOutputName)) missing(logger, "Embedding model missing `embedding` multiarray output");
    logger.debug("Offline embedding configured with FBANK input " + fbankInputName + "[" + dims(fbankInputShape) +
                 "] \u2192 " + fbankOutputName + "; embedding consumes " + fbankFeatureName + " + " + weightInputName +
                 "[" + dims(weightInputShape) + "] (frames=" + std::to_string(weightFrameCount) +
                 "), maxBatch=" + std::to_string(modelBatchLimit) + ", output=" + embeddingOutputName);
}

std::int64_t OfflineEmbeddingExtractor::resolveElementCount(const MLMultiArrayConstraint* c, std::int64_t fallback) {
    if (!c || c->shape.empty()) return fallback;
    const auto& s = c->shape;
    if (s.back() > 0) return s.back();
    if (s.size() >= 2 && s[s.size() - 2] > 0) return s[s.size() - 2];
    return fallback;
}

std::int64_t OfflineEmbeddingExtractor::dimensionHint(const MLMultiArrayConstraint* c) {
    if (!c) return 0;
    const auto& sc = c->shapeConstraint;
    if (sc.type == MLMultiArrayShapeConstraintType::enumerated && !sc.enumeratedShapes.empty() &&
        !sc.enumeratedShapes[0].empty())
        return static_cast<std::int64_t>(sc.enumeratedShapes[0].size());
    if (!c->shape.empty()) return static_cast<std::int64_t>(c->shape.size());
    return sc.type == MLMultiArrayShapeConstraintType::range ? static_cast<std::int64_t>(sc.sizeRangeForDimension.size())
                                                             : 0;
}

std::vector<std::int64_t> OfflineEmbeddingExtractor::sanitizedShape(const MLMultiArrayConstraint* c,
                                                                    const std::vector<std::int64_t>& fallback) {
    if (!c) return sanitizedShape(fallback, fallback);
    const auto& sc = c->shapeConstraint;
    if (sc.type == MLMultiArrayShapeConstraintType::enumerated && !sc.enumeratedShapes.empty() &&
        !sc.enumeratedShapes[0].empty())
        return sanitizedShape(sc.enumeratedShapes[0], fallback);
    if (!c->shape.empty()) return sanitizedShape(c->shape, fallback);
    if (sc.type == MLMultiArrayShapeConstraintType::range && !sc.sizeRangeForDimension.empty()) {
        std::vector<std::int64_t> out;
        for (std::size_t i = 0; i < sc.sizeRangeForDimension.size(); ++i) {
            const auto lower = sc.sizeRangeForDimension[i].lowerBound;
            const std::int64_t f = i < fallback.size() ? fallback[i] : (fallback.empty() ? 1 : fallback.back());
            out.push_back(std::max<std::int64_t>(1, lower >= 1 ? lower : f));
        }
        return out;
    }
    return sanitizedShape(fallback, fallback);
}

std::vector<std::int64_t> OfflineEmbeddingExtractor::sanitizedShape(const std::vector<std::int64_t>& shape,
                                                                    const std::vector<std::int64_t>& fallback) {
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        std::int64_t v = shape[i];
        if (v <= 0) v = i < fallback.size() ? fallback[i] : (fallback.empty() ? 1 : fallback.back());
        out.push_back(std::max<std::int64_t>(1, v));
    }
    return out;
}

MLMultiArray OfflineEmbeddingExtractor::prepareFbankInput(const float* chunk, std::int64_t length) const {
    auto array = memoryOptimizer->createAlignedArray(fbankInputShape, MLMultiArrayDataType::float32);
    const std::int64_t n = std::max<std::int64_t>(0, std::min({array.count(), audioSampleCount, length}));
    if (n > 0) memoryOptimizer->optimizedCopy(std::span<const float>(chunk, static_cast<std::size_t>(n)), array);
    return array;
}

MLMultiArray OfflineEmbeddingExtractor::prepareWeightsInput(const std::vector<float>& weights) const {
    auto array = memoryOptimizer->createAlignedArray(weightInputShape, MLMultiArrayDataType::float32);
    const auto n = std::min({array.count(), weightFrameCount, static_cast<std::int64_t>(weights.size())});
    if (n > 0) memoryOptimizer->optimizedCopy(std::span<const float>(weights.data(), static_cast<std::size_t>(n)), array);
    return array;
}

std::vector<MLMultiArray> OfflineEmbeddingExtractor::runFbankBatch(const std::vector<MLMultiArray>& audioArrays) const {
    if (audioArrays.empty()) return {};
    std::vector<ZeroCopyDiarizerFeatureProvider> providers;
    providers.reserve(audioArrays.size());
    for (const auto& a : audioArrays) {
        providers.emplace_back(std::map<std::string, MLFeatureValue>{{fbankInputName, MLFeatureValue(a)}});
        prefetchToNeuralEngine(a);
    }
    std::vector<const platform::coreml::MLFeatureProvider*> pointers;
    for (const auto& p : providers) pointers.push_back(&p);
    const auto results = fbankModel.predictions(pointers);
    if (results.size() != audioArrays.size())
        throw OfflineDiarizationError::processingFailed("FBANK batch produced " + std::to_string(results.size()) +
                                                        " outputs for " + std::to_string(audioArrays.size()) + " inputs");
    std::vector<MLMultiArray> features;
    for (std::size_t i = 0; i < results.size(); ++i) {
        auto f = results[i].multiArray(fbankOutputName);
        if (!f)
            throw OfflineDiarizationError::processingFailed("FBANK model missing " + fbankOutputName +
                                                            " output at batch index " + std::to_string(i));
        recenterOnSignal(*f, audioArrays[i]);
        features.push_back(*f);
    }
    return features;
}

std::vector<std::vector<float>> OfflineEmbeddingExtractor::runEmbeddingBatch(const std::vector<MLMultiArray>& fbankFeatures,
                                                                             const MLMultiArray& weightsArray) const {
    if (fbankFeatures.empty()) return {};
    std::vector<ZeroCopyDiarizerFeatureProvider> providers;
    providers.reserve(fbankFeatures.size());
    for (const auto& f : fbankFeatures) {
        providers.emplace_back(std::map<std::string, MLFeatureValue>{{fbankFeatureName, MLFeatureValue(f)},
                                                                     {weightInputName, MLFeatureValue(weightsArray)}});
        prefetchToNeuralEngine(f);
    }
    prefetchToNeuralEngine(weightsArray);
    std::vector<const platform::coreml::MLFeatureProvider*> pointers;
    for (const auto& p : providers) pointers.push_back(&p);
    const auto results = embeddingModel.predictions(pointers);
    if (results.size() != fbankFeatures.size())
        throw OfflineDiarizationError::processingFailed("Embedding batch produced " + std::to_string(results.size()) +
                                                        " outputs for " + std::to_string(fbankFeatures.size()) +
                                                        " inputs");
    std::vector<std::vector<float>> embeddings;
    for (const auto& r : results) {
        auto e = r.multiArray(embeddingOutputName);
        if (!e) throw OfflineDiarizationError::processingFailed("Embedding model missing " + embeddingOutputName + " output");
        std::vector<float> values(static_cast<std::size_t>(e->count()));
        for (std::int64_t i = 0; i < e->count(); ++i) values[i] = static_cast<float>((*e)[i]);
        embeddings.push_back(std::move(values));
    }
    return embeddings;
}

MLMultiArray OfflineEmbeddingExtractor::runFbankModel(const MLMultiArray& audioArray) const {
    auto out = runFbankBatch({audioArray});
    if (out.empty()) throw OfflineDiarizationError::processingFailed("FBANK model produced no output");
    return out[0];
}

std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(const MLMultiArray& fbankFeatures,
                                                                const MLMultiArray& weightsArray) const {
    auto out = runEmbeddingBatch({fbankFeatures}, weightsArray);
    if (out.empty()) throw OfflineDiarizationError::processingFailed("Embedding model produced no output");
    return out[0];
}

void OfflineEmbeddingExtractor::performEmbeddingWarmup() const {
    auto audio = memoryOptimizer->createAlignedArray(fbankInputShape, MLMultiArrayDataType::float32);
    auto features = runFbankModel(audio);
    (void)runEmbeddingModel(features, prepareWeightsInput(std::vector<float>(static_cast<std::size_t>(weightFrameCount), 0.0f)));
}

float OfflineEmbeddingExtractor::maskCosineSimilarity(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double dot = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    const double norms = std::sqrt(aa * bb);
    return norms > 0 ? static_cast<float>(dot / norms) : 0.0f;
}

void OfflineEmbeddingExtractor::recenterOnSignal(const MLMultiArray& features, const MLMultiArray& audio) {
    if (features.dataType() != MLMultiArrayDataType::float32 || audio.dataType() != MLMultiArrayDataType::float32 ||
        features.shape().size() != 4)
        return;
    const std::int64_t B = features.shape()[2];
    const std::int64_t T = features.shape()[3];
    std::vector<float> samples(static_cast<std::size_t>(audio.count()));
    for (std::int64_t i = 0; i < audio.count(); ++i) samples[i] = static_cast<float>(audio[i]);
    const auto silent = SilenceAwareFbank::silentFrames(samples, T);
    std::vector<std::int64_t> voiced;
    for (std::int64_t t = 0; t < T; ++t)
        if (!silent[t]) voiced.push_back(t);
    if (voiced.empty() || static_cast<std::int64_t>(voiced.size()) == T) return;
    // The leading dimensions are one window; address (0, 0, b, t) through the strides.
    const auto& st = features.strides();
    float* base = features.data<float>();
    for (std::int64_t b = 0; b < B; ++b) {
        double sum = 0;
        for (auto t : voiced) sum += base[b * st[2] + t * st[3]];
        const auto mean = static_cast<float>(sum / static_cast<double>(voiced.size()));
        for (std::int64_t t = 0; t < T; ++t) base[b * st[2] + t * st[3]] -= mean;
    }
}

std::pair<std::int64_t, std::int64_t> OfflineEmbeddingExtractor::sampleRange(double start, double end,
                                                                             std::int64_t sampleRate,
                                                                             std::int64_t sampleCount) {
    const std::string span = "span [" + floatText(start) + "s, " + floatText(end) + "s)";
    if (!std::isfinite(start) || !std::isfinite(end)) throw OfflineDiarizationError::invalidSpan(span + " is not finite");
    if (start > end) throw OfflineDiarizationError::invalidSpan(span + " ends before it starts");
    const double duration = static_cast<double>(sampleCount) / static_cast<double>(sampleRate);
    if (start >= duration)
        throw OfflineDiarizationError::invalidSpan(span + " starts after the audio ends (" + floatText(duration) + "s)");
    auto clampSample = [&](double seconds) {
        const double v = std::round(seconds * static_cast<double>(sampleRate));
        if (!(v > 0)) return std::int64_t{0};
        return v >= static_cast<double>(sampleCount) ? sampleCount : static_cast<std::int64_t>(v);
    };
    const auto lower = clampSample(start);
    const auto upper = clampSample(end);
    if (lower >= upper) throw OfflineDiarizationError::processingFailed("embedSpan: empty " + span);
    return {lower, upper};
}

std::vector<std::pair<std::int64_t, std::int64_t>> OfflineEmbeddingExtractor::spanPieces(
    std::pair<std::int64_t, std::int64_t> range, std::int64_t L) {
    const std::int64_t length = range.second - range.first;
    if (length <= 0 || L < 1) return {};
    const std::int64_t n = (length + L - 1) / L;
    std::vector<std::pair<std::int64_t, std::int64_t>> pieces;
    for (std::int64_t i = 0; i < n; ++i)
        pieces.emplace_back(range.first + length * i / n, range.first + length * (i + 1) / n);
    return pieces;
}

std::vector<float> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource& source, double start, double end,
                                                        const CancellationToken& token) const {
    const auto range = sampleRange(start, end, config.segmentation.sampleRate, source.sampleCount());
    const Piece piece{range.first, std::min(range.first + windowSamples(), range.second), 0};
    auto result = embedWindows(source, {piece}, 1, token);
    if (result.empty() || result[0].empty()) throw OfflineDiarizationError::processingFailed("embedSpan: no embedding produced");
    return result[0];
}

std::vector<std::vector<float>> OfflineEmbeddingExtractor::embedSpans(const AudioSampleSource& source,
                                                                      const std::vector<std::pair<double, double>>& spans,
                                                                      const CancellationToken& token) const {
    if (spans.empty()) return {};
    std::vector<Piece> pieces;
    for (std::size_t s = 0; s < spans.size(); ++s) {
        const auto range = sampleRange(spans[s].first, spans[s].second, config.segmentation.sampleRate, source.sampleCount());
        for (auto [a, b] : spanPieces(range, windowSamples())) pieces.push_back({a, b, s});
    }
    return embedWindows(source, pieces, spans.size(), token);
}

std::vector<std::vector<float>> OfflineEmbeddingExtractor::embedWindows(const AudioSampleSource& source,
                                                                        const std::vector<Piece>& pieces,
                                                                        std::size_t spanCount,
                                                                        const CancellationToken& token) const {
    const std::int64_t W = windowSamples();
    if (W < 1)
        throw OfflineDiarizationError::invalidConfiguration(
            "segmentation.windowDurationSeconds must be positive to embed spans");
    const auto weights = prepareWeightsInput(std::vector<float>(static_cast<std::size_t>(weightFrameCount), 1.0f));
    std::vector<std::vector<float>> sums(spanCount);
    std::vector<std::int64_t> counts(spanCount, 0);
    std::vector<float> samples, window(static_cast<std::size_t>(W));
    for (std::size_t first = 0; first < pieces.size(); first += static_cast<std::size_t>(modelBatchLimit)) {
        token.checkCancelled();
        const std::size_t last = std::min(pieces.size(), first + static_cast<std::size_t>(modelBatchLimit));
        std::vector<MLMultiArray> inputs;
        for (std::size_t p = first; p < last; ++p) {
            const auto length = pieces[p].upper - pieces[p].lower;
            samples.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, length)), 0.0f);
            if (length > 0) source.copySamples(samples.data(), pieces[p].lower, length);
            // Short pieces repeat from their start until the window is full.
            for (std::int64_t i = 0; i < W; ++i) window[i] = samples.empty() ? 0.0f : samples[i % samples.size()];
            auto array = memoryOptimizer->createAlignedArray(fbankInputShape, MLMultiArrayDataType::float32);
            const auto n = std::min({array.count(), audioSampleCount, W});
            memoryOptimizer->optimizedCopy(std::span<const float>(window.data(), static_cast<std::size_t>(n)), array);
            inputs.push_back(std::move(array));
        }
        const auto embeddings = runEmbeddingBatch(runFbankBatch(inputs), weights);
        for (std::size_t j = 0; j < embeddings.size() && first + j < last; ++j) {
            const auto span = pieces[first + j].span;
            auto& sum = sums[span];
            if (counts[span] == 0) {
                sum = embeddings[j];
            } else {
                for (std::size_t k = 0; k < sum.size() && k < embeddings[j].size(); ++k) sum[k] += embeddings[j][k];
            }
            ++counts[span];
        }
    }
    for (std::size_t s = 0; s < spanCount; ++s) {
        const auto divisor = static_cast<float>(std::max<std::int64_t>(counts[s], 1));
        for (float& v : sums[s]) v /= divisor;
    }
    return sums;
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const std::vector<float>& audio,
                                                                         const SegmentationOutput& segmentation,
                                                                         const CancellationToken& token) const {
    ArrayAudioSampleSource source(audio);
    SegmentationStream stream;
    const auto step = static_cast<double>(config.samplesPerStep());
    const auto rate = static_cast<double>(std::max<std::int64_t>(1, config.segmentation.sampleRate));
    for (std::int64_t c = 0; c < segmentation.numChunks; ++c) {
        if (c >= static_cast<std::int64_t>(segmentation.speakerWeights.size()) || segmentation.speakerWeights[c].empty())
            continue;
        SegmentationChunk chunk;
        chunk.chunkIndex = c;
        // Windows start every step.
        chunk.chunkOffsetSeconds = c < static_cast<std::int64_t>(segmentation.chunkOffsets.size())
                                       ? segmentation.chunkOffsets[c]
                                       : static_cast<double>(c) * step / rate;
        chunk.frameDuration = segmentation.frameDuration;
        if (c < static_cast<std::int64_t>(segmentation.logProbs.size())) chunk.logProbs = segmentation.logProbs[c];
        chunk.speakerWeights = segmentation.speakerWeights[c];
        stream.send(std::move(chunk));
    }
    stream.finish();
    return extractEmbeddings(source, stream, token);
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& source,
                                                                         SegmentationStream& stream,
                                                                         const CancellationToken& token) const {
    static const AppLogger profilingLogger("OfflineEmbedding");
    const std::int64_t W = std::max<std::int64_t>(0, windowSamples());
    const auto rate = static_cast<double>(config.segmentation.sampleRate);
    const double windowSeconds = config.segmentation.windowDurationSeconds;
    const auto fbankBatch = static_cast<std::size_t>(std::min<std::int64_t>(modelBatchLimit, 32));
    const auto pldaBatch =
        static_cast<std::size_t>(std::max<std::int64_t>(1, std::min(config.embedding.batchSize, modelBatchLimit)));
    const auto* skip = std::get_if<OfflineDiarizerConfig::MaskSimilarity>(&config.embedding.skipStrategy);
    const std::int64_t N = source.sampleCount();

    struct BatchInfo {
        std::int64_t chunkIndex;
        double chunkOffsetSeconds, frameDuration;
        std::vector<std::vector<float>> speakerWeights;
    };
    struct Cached {
        std::vector<float> mask, embedding;
    };
    std::vector<BatchInfo> windows;
    std::vector<MLMultiArray> fbankInputs;
    std::vector<TimedEmbedding> pending, results;
    std::map<std::size_t, Cached> cache;
    std::vector<float> buffer(static_cast<std::size_t>(W));
    Clock::duration fbankTotal{}, maskPrepTotal{}, resampleTotal{}, embeddingTotal{}, pldaTotal{};
    std::int64_t windowsPrepared = 0, masksEvaluated = 0, validMasks = 0, skipped = 0, fallbackMasks = 0,
                 emptyMasks = 0, fbankBatches = 0, pldaBatches = 0;
    double weightTotal = 0;
    // The start of window k when the segmentation gives no usable offset: windows start every step.
    const double stepSeconds = static_cast<double>(config.samplesPerStep()) / std::max(rate, 1.0);

    try {
        performEmbeddingWarmup();
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        logger.debug(std::string("Embedding warmup skipped due to error: ") + e.what());
    }

    auto runPlda = [&] {
        if (!pldaTransform) throw OfflineDiarizationError::modelNotLoaded("PLDA transform");
        std::vector<std::vector<float>> embeddings;
        for (const auto& p : pending) embeddings.push_back(p.embedding256);
        const auto began = Clock::now();
        auto rho = pldaTransform->transform(embeddings, token);
        pldaTotal += Clock::now() - began;
        ++pldaBatches;
        if (rho.size() != pending.size())
            throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " +
                                                            std::to_string(pending.size()) + ", got " +
                                                            std::to_string(rho.size()) + ")");
        for (std::size_t i = 0; i < pending.size(); ++i) {
            pending[i].rho128 = std::move(rho[i]);
            results.push_back(std::move(pending[i]));
        }
        pending.clear();
    };

    auto processMasks = [&](const BatchInfo& info, const MLMultiArray& features) {
        const auto& rows = info.speakerWeights;
        const auto numFrames = static_cast<std::int64_t>(rows.size());
        const auto numSpeakers = numFrames > 0 ? static_cast<std::int64_t>(rows[0].size()) : 0;
        if (numFrames == 0 || numSpeakers == 0) return;
        const auto minFrames = static_cast<float>(
            info.frameDuration > 0
                ? std::max(1.0, std::ceil(config.embedding.minSegmentDurationSeconds / info.frameDuration))
                : 1.0);
        std::vector<bool> overlapped(static_cast<std::size_t>(numFrames), false);
        if (config.embedding.excludeOverlap)
            for (std::int64_t f = 0; f < numFrames; ++f) {
                int active = 0;
                for (float w : rows[f])
                    if (w > 0.001f) ++active;
                overlapped[f] = active >= 2;
            }
        // Each speaker's mask as one contiguous row.
        std::vector<std::vector<float>> transposed(static_cast<std::size_t>(numSpeakers),
                                                   std::vector<float>(static_cast<std::size_t>(numFrames), 0.0f));
        for (std::int64_t f = 0; f < numFrames; ++f)
            for (std::int64_t s = 0; s < numSpeakers && s < static_cast<std::int64_t>(rows[f].size()); ++s)
                transposed[s][f] = rows[f][s];
        masksEvaluated += numSpeakers;
        for (std::int64_t j = 0; j < numSpeakers; ++j) {
            auto began = Clock::now();
            const auto& full = transposed[j];
            double fullSum = 0;
            for (float v : full) fullSum += v;
            if (!(fullSum > 0)) {
                maskPrepTotal += Clock::now() - began;
                ++emptyMasks;
                continue;
            }
            std::vector<float> clean = full;
            if (config.embedding.excludeOverlap)
                for (std::int64_t f = 0; f < numFrames; ++f)
                    if (overlapped[f]) clean[f] = 0;
            double cleanSum = 0;
            for (float v : clean) cleanSum += v;
            if (cleanSum < 0.2 * static_cast<double>(numFrames)) {
                maskPrepTotal += Clock::now() - began;
                ++emptyMasks;
                continue;
            }
            std::vector<float> used;
            if (minFrames <= cleanSum) {
                used = std::move(clean);
            } else {
                used = full;
                ++fallbackMasks;
            }
            maskPrepTotal += Clock::now() - began;
            began = Clock::now();
            std::vector<float> resampled;
            if (weightFrameCount >= 1) {
                if (weightFrameCount == numFrames)
                    resampled = used;
                else
                    resampled = WeightInterpolation::InterpolationCoefficients(numFrames, weightFrameCount).interpolate(used);
            }
            resampleTotal += Clock::now() - began;
            double resampledSum = 0;
            for (float v : resampled) resampledSum += v;
            if (resampled.empty() || !(resampledSum > 0)) {
                ++emptyMasks;
                continue;
            }
            std::vector<float> embedding;
            auto cached = skip ? cache.find(static_cast<std::size_t>(j)) : cache.end();
            if (skip && cached != cache.end() && maskCosineSimilarity(cached->second.mask, used) >= skip->threshold) {
                embedding = cached->second.embedding;
                ++skipped;
            } else {
                began = Clock::now();
                embedding = runEmbeddingModel(features, prepareWeightsInput(resampled));
                embeddingTotal += Clock::now() - began;
                if (skip) cache[static_cast<std::size_t>(j)] = {used, embedding};
            }
            std::int64_t startFrame = -1, endFrame = -1;
            double usedSum = 0;
            for (std::int64_t f = 0; f < numFrames; ++f) {
                usedSum += used[f];
                if (used[f] > 0.001f) {
                    if (startFrame < 0) startFrame = f;
                    endFrame = f;
                }
            }
            if (startFrame < 0) startFrame = endFrame = 0;
            ++validMasks;
            weightTotal += usedSum;
            TimedEmbedding t;
            t.chunkIndex = info.chunkIndex;
            t.speakerIndex = j;
            t.startFrame = startFrame;
            t.endFrame = endFrame;
            t.startTime = info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(startFrame);
            t.endTime = info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(endFrame + 1);
            t.frameWeights = std::move(used);
            t.embedding256 = std::move(embedding);
            pending.push_back(std::move(t));
            if (pending.size() >= pldaBatch) runPlda();
        }
    };

    auto runFbank = [&] {
        const auto began = Clock::now();
        const auto features = runFbankBatch(fbankInputs);
        fbankTotal += Clock::now() - began;
        ++fbankBatches;
        if (features.size() != windows.size())
            throw OfflineDiarizationError::processingFailed("FBANK batch produced mismatched output count (" +
                                                            std::to_string(features.size()) + " vs " +
                                                            std::to_string(windows.size()) + ")");
        for (std::size_t i = 0; i < windows.size(); ++i) processMasks(windows[i], features[i]);
        if (skip) cache.clear();
        windows.clear();
        fbankInputs.clear();
    };

    while (auto chunk = stream.receive(token)) {
        token.checkCancelled();
        const auto numFrames = static_cast<std::int64_t>(chunk->speakerWeights.size());
        if (numFrames == 0) continue;
        const double start = std::isfinite(chunk->chunkOffsetSeconds)
                                 ? chunk->chunkOffsetSeconds
                                 : stepSeconds * static_cast<double>(chunk->chunkIndex);
        const double frameDuration =
            chunk->frameDuration > 0 ? chunk->frameDuration : windowSeconds / static_cast<double>(numFrames);
        const double first = std::round(start * rate);
        const std::int64_t startSample =
            !(first > 0) ? 0 : (first >= static_cast<double>(N) ? N : static_cast<std::int64_t>(first));
        const std::int64_t endSample = std::min(N, startSample + W);
        if (endSample <= startSample) continue;
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        source.copySamples(buffer.data(), startSample, W);
        fbankInputs.push_back(prepareFbankInput(buffer.data(), endSample - startSample));
        ++windowsPrepared;
        windows.push_back({chunk->chunkIndex, start, frameDuration, std::move(chunk->speakerWeights)});
        if (windows.size() >= fbankBatch) runFbank();
    }
    if (!windows.empty()) runFbank();
    if (!pending.empty()) runPlda();

    if (validMasks == 0) {
        logger.debug("Embedding extractor produced no valid speaker masks");
    } else {
        logger.debug("Embedding masks generated: " + std::to_string(results.size()) + " (meanActiveFrames=" +
                     formatted("%.2f", weightTotal / static_cast<double>(validMasks)) +
                     ", fallbackMasks=" + std::to_string(fallbackMasks) + ", emptyMasks=" + std::to_string(emptyMasks) +
                     ")");
    }
    if (windowsPrepared > 0 || masksEvaluated > 0 || !results.empty()) {
        auto per = [](Clock::duration total, std::int64_t count) {
            return formatted("%.3f", count > 0 ? milliseconds(total) / static_cast<double>(count) : 0.0);
        };
        std::string line = "Embedding timings: fbankTotal=" + formatted("%.2f", milliseconds(fbankTotal)) +
                           "ms (perWindow=" + per(fbankTotal, windowsPrepared) + "ms), maskPrepTotal=" +
                           formatted("%.2f", milliseconds(maskPrepTotal)) + "ms (perEval=" +
                           per(maskPrepTotal, masksEvaluated) + "ms), resampleTotal=" +
                           formatted("%.2f", milliseconds(resampleTotal)) + "ms (perValid=" +
                           per(resampleTotal, validMasks) + "ms), embeddingTotal=" +
                           formatted("%.2f", milliseconds(embeddingTotal)) + "ms (perValid=" +
                           per(embeddingTotal, validMasks) + "ms), pldaTotal=" + formatted("%.2f", milliseconds(pldaTotal)) +
                           "ms (perValid=" + per(pldaTotal, validMasks) + "ms), batches(fbank=" +
                           std::to_string(fbankBatches) + ", plda=" + std::to_string(pldaBatches) + ")";
        if (skipped > 0) line += ", skipped=" + std::to_string(skipped) + "/" + std::to_string(validMasks);
        logger.debug(line);
        emitProfileLog(profilingLogger, line);
    }
    return results;
}

}  // namespace zov::speech
