// Canary recognition: one window, overlapping windows, and speech regions.
#include "speech/asr/canary/manager.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/text/text.hpp"
#include "speech/asr/model_io.hpp"
#include "speech/asr/token_stream_merge.hpp"
#include "speech/audio/audio_converter.hpp"
#include "speech/runtime/asr_error.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

namespace coreml = platform::coreml;
using coreml::MLDictionaryFeatureProvider;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

const AppLogger& canaryManagerLogger() {
    static const AppLogger l("CanaryManager");
    return l;
}

constexpr std::int64_t kHidden = CanaryConfig::encoderHidden;
constexpr std::int64_t kFrames = CanaryConfig::encoderFrames;

// One element at a storage offset as a float: float32 and float16 straight
// from memory (half widened exactly), anything else through numeric access.
float readFloat(const MLMultiArray& a, std::int64_t offset) {
    switch (a.dataType()) {
    case MLMultiArrayDataType::float32: return a.data<float>()[offset];
    case MLMultiArrayDataType::float16: return static_cast<float>(a.data<coreml::Float16>()[offset]);
    default: return static_cast<float>(a.valueAtOffset(offset));
    }
}

// First maximum over every element in logical order; NaN never wins.
std::int32_t argmax(const MLMultiArray& a) {
    float best = -std::numeric_limits<float>::max();
    std::int64_t index = 0;
    const std::int64_t n = a.count();
    for (std::int64_t i = 0; i < n; ++i) {
        const float v = readFloat(a, a.offsetOf(i));
        if (v > best) {
            best = v;
            index = i;
        }
    }
    return static_cast<std::int32_t>(std::min<std::int64_t>(index, std::numeric_limits<std::int32_t>::max()));
}

std::string shapeText(const MLMultiArray& a) {
    std::string s = "[";
    for (std::size_t i = 0; i < a.shape().size(); ++i) s += (i ? ", " : "") + std::to_string(a.shape()[i]);
    return s + "]";
}

// A count read from a model's output, held within [lo, hi] (NaN gives lo).
std::int64_t boundedCount(double v, std::int64_t lo, std::int64_t hi) {
    if (!(v >= static_cast<double>(lo))) return lo;
    if (v >= static_cast<double>(hi)) return hi;
    return static_cast<std::int64_t>(v);
}

bool isHorizontalSpace(char32_t c) { return c == U'\t' || text::category(c) == text::Category::SpaceSeparator; }

std::string trimHorizontalSpace(const std::string& s) {
    std::u32string u = text::toUtf32(s);
    std::size_t b = 0, e = u.size();
    while (b < e && isHorizontalSpace(u[b])) ++b;
    while (e > b && isHorizontalSpace(u[e - 1])) --e;
    return text::fromUtf32(std::u32string_view(u).substr(b, e - b));
}

}  // namespace

CanaryManager::CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt)
    : models_(std::move(models)), prompt_(std::move(prompt)) {}

CanaryManager::CanaryManager(CanaryModels models, CanaryLanguage source, CanaryLanguage target, bool pnc)
    : CanaryManager(std::move(models), CanaryConfig::makePrompt(source, target, pnc)) {}

CanaryManager CanaryManager::load(CanaryPrecision precision, const ProgressHandler& progressHandler,
                                  const CancellationToken& cancel) {
    return CanaryManager(CanaryModels::downloadAndLoad(precision, progressHandler, cancel),
                         CanaryConfig::promptEnTranscribePnc);
}

CanaryManager CanaryManager::load(CanaryPrecision precision, CanaryLanguage source, CanaryLanguage target, bool pnc,
                                  const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    auto models = CanaryModels::downloadAndLoad(precision, progressHandler, cancel);
    return CanaryManager(std::move(models), source, target, pnc);
}

std::string CanaryManager::transcribe(const std::filesystem::path& audioURL) {
    const auto samples = AudioConverter().resampleAudioFile(audioURL);
    return transcribe(std::span<const float>(samples));
}

std::string CanaryManager::transcribe(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    return transcribeLocked(audio);
}

std::string CanaryManager::transcribe(std::span<const float> audio, const std::vector<VadSegment>& speechSegments) {
    std::lock_guard lock(mutex_);
    return transcribeSegmentsLocked(audio, speechSegments);
}

std::string CanaryManager::transcribe(std::span<const float> audio, VadManager& vad,
                                      const VadSegmentationConfig& segmentation) {
    const auto results = vad.process(audio);
    const auto segments = vad.segmentSpeech(results, static_cast<std::int64_t>(audio.size()), segmentation);
    std::lock_guard lock(mutex_);
    return transcribeSegmentsLocked(audio, segments);
}

std::string CanaryManager::transcribe(const std::filesystem::path& audioURL, VadManager& vad,
                                      const VadSegmentationConfig& segmentation) {
    const auto samples = AudioConverter().resampleAudioFile(audioURL);
    return transcribe(std::span<const float>(samples), vad, segmentation);
}

std::string CanaryManager::transcribeLocked(std::span<const float> audio) {
    std::vector<std::int32_t> ids;
    if (static_cast<std::int64_t>(audio.size()) > CanaryConfig::maxSamples) {
        if (prompt_.size() >= 6 &&
            prompt_[CanaryConfig::promptSourceLangIndex] != prompt_[CanaryConfig::promptTargetLangIndex])
            canaryManagerLogger().warning("Translating " + std::to_string(audio.size()) +
                             " samples (> 15 s) via overlap chunking; seam merges are unreliable for translation "
                             "output. Use transcribe(audio:vad:) to split at pauses.");
        ids = transcribeOverlapping(audio);
    } else {
        ids = transcribeWindow(audio);
    }
    return detokenize(models_.tokenizer, ids);
}

std::vector<std::int32_t> CanaryManager::transcribeOverlapping(std::span<const float> audio) {
    const auto n = static_cast<std::int64_t>(audio.size());
    if (n <= CanaryConfig::maxSamples) return transcribeWindow(audio);
    const std::int64_t advance = CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples;
    std::vector<std::int32_t> stream;
    for (std::int64_t offset = 0;; offset += advance) {
        const std::int64_t end = std::min(offset + CanaryConfig::maxSamples, n);
        const auto window = transcribeWindow(audio.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(end - offset)));
        stream = mergeTokenStreams(stream, window, 32, 4);
        if (offset + CanaryConfig::maxSamples >= n) return stream;
    }
}

std::vector<std::int32_t> CanaryManager::transcribeWindow(std::span<const float> audio) {
    // Preprocessor: the window zero-padded to 15 s, and its real length.
    const std::int64_t count = std::min<std::int64_t>(static_cast<std::int64_t>(audio.size()), CanaryConfig::maxSamples);
    MLMultiArray signal({1, CanaryConfig::maxSamples}, MLMultiArrayDataType::float32);
    std::copy_n(audio.begin(), count, signal.data<float>());
    const auto pre = models_.preprocessor.prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{
        {"audio_signal", signal}, {"audio_length", int32Scalar(static_cast<std::int32_t>(count))}}));
    const std::string noProcessed = "Canary preprocessor produced no `processed`";
    const MLMultiArray processed = requiredOutput(pre, "processed", noProcessed);
    const MLMultiArray processedLength = requiredOutput(pre, "processed_length", noProcessed);
    if (processedLength.count() < 1) throw ASRError::processingFailed(noProcessed);

    // Encoder.
    const auto featuresLength = static_cast<std::int32_t>(
        boundedCount(processedLength[0].doubleValue(), 0, std::numeric_limits<std::int32_t>::max()));
    const auto enc = models_.encoder.prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{
        {"features", processed}, {"features_length", int32Scalar(featuresLength)}}));
    const MLMultiArray encoder = requiredOutput(enc, "encoder", "Canary encoder produced no `encoder`");
    if (encoder.shape().size() < 3 || encoder.shape()[1] != kHidden || encoder.shape()[2] < kFrames)
        throw ASRError::processingFailed("Canary encoder produced `encoder` of shape " + shapeText(encoder) +
                                         ", not [1, 1024, 188 or more]");
    std::int64_t encoderLength = kFrames;
    if (auto length = enc.multiArray("encoder_length"); length && *length && length->count() >= 1)
        encoderLength = boundedCount((*length)[0].doubleValue(), std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max());

    // Decoder context: time before hidden, and the valid frames (at least one).
    MLMultiArray embeddings({1, kFrames, kHidden}, MLMultiArrayDataType::float32);
    const auto& strides = encoder.strides();
    float* e = embeddings.data<float>();
    for (std::int64_t t = 0; t < kFrames; ++t)
        for (std::int64_t d = 0; d < kHidden; ++d) e[t * kHidden + d] = readFloat(encoder, strides[1] * d + strides[2] * t);
    MLMultiArray encoderMask({1, kFrames}, MLMultiArrayDataType::float32);
    const std::int64_t valid = std::min(std::max<std::int64_t>(encoderLength, 1), kFrames);
    std::fill_n(encoderMask.data<float>(), valid, 1.0f);

    // Greedy decoding over the whole context every step (the decoder keeps no cache).
    const std::int64_t L = models_.decoderContextLength();
    const auto promptLength = static_cast<std::int64_t>(prompt_.size());
    std::vector<std::int32_t> tokens;
    if (promptLength >= L) return tokens;
    MLMultiArray inputIds({1, L}, MLMultiArrayDataType::int32);
    MLMultiArray decoderMask({1, L}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < promptLength; ++i) {
        inputIds.data<std::int32_t>()[i] = prompt_[static_cast<std::size_t>(i)];
        decoderMask.data<float>()[i] = 1.0f;
    }
    for (std::int64_t p = promptLength; p < L; ++p) {
        const auto dec = models_.decoder.prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{
            {"input_ids", inputIds}, {"decoder_mask", decoderMask}, {"encoder_embeddings", embeddings},
            {"encoder_mask", encoderMask}}));
        const MLMultiArray rows = requiredOutput(dec, "decoder", "Canary decoder produced no `decoder`");
        if (rows.shape().size() < 3 || rows.shape()[1] < p || rows.shape()[2] < kHidden)
            throw ASRError::processingFailed("Canary decoder produced `decoder` of shape " + shapeText(rows) +
                                             ", without a row for position " + std::to_string(p - 1));
        MLMultiArray hidden({1, kHidden}, MLMultiArrayDataType::float32);
        for (std::int64_t d = 0; d < kHidden; ++d)
            hidden.data<float>()[d] = readFloat(rows, rows.strides()[1] * (p - 1) + rows.strides()[2] * d);
        const auto proj = models_.projection.prediction(
            MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"hidden", hidden}}));
        const std::int32_t next = argmax(requiredOutput(proj, "logits", "Canary projection produced no `logits`"));
        if (next == CanaryConfig::eosId) break;
        tokens.push_back(next);
        inputIds.data<std::int32_t>()[p] = next;
        decoderMask.data<float>()[p] = 1.0f;
    }
    return tokens;
}

std::string CanaryManager::transcribeSegmentsLocked(std::span<const float> audio,
                                                    const std::vector<VadSegment>& speechSegments) {
    const auto n = static_cast<std::int64_t>(audio.size());
    // Seconds to samples; a time that is not a finite number of samples within
    // 64 bits is refused rather than converted.
    auto toSample = [](double seconds) {
        const double s = seconds * static_cast<double>(CanaryConfig::sampleRate);
        if (!std::isfinite(s) || s >= 9.2e18 || s <= -9.2e18)
            throw ASRError::processingFailed("Canary speech segment time out of range: " + std::to_string(seconds));
        return static_cast<std::int64_t>(s);
    };
    std::vector<SampleRange> ranges;
    for (const auto& segment : speechSegments) {
        const std::int64_t start = std::clamp<std::int64_t>(toSample(segment.startTime), 0, n);
        const std::int64_t end = std::min(toSample(segment.endTime), n);
        if (start < end) ranges.push_back({start, end});
    }
    std::string out;
    for (const auto& pack : packSegments(ranges, CanaryConfig::maxSamples)) {
        const auto part = audio.subspan(static_cast<std::size_t>(pack.start), static_cast<std::size_t>(pack.end - pack.start));
        const auto ids = part.size() <= static_cast<std::size_t>(CanaryConfig::maxSamples) ? transcribeWindow(part)
                                                                                            : transcribeOverlapping(part);
        const std::string piece = text::trim(detokenize(models_.tokenizer, ids));
        if (piece.empty()) continue;
        if (!out.empty()) out += ' ';
        out += piece;
    }
    return out;
}

std::vector<std::int32_t> CanaryManager::mergeTokenStreams(const std::vector<std::int32_t>& prefix,
                                                           const std::vector<std::int32_t>& suffix,
                                                           std::int64_t windowTokens, std::int64_t minMatch) {
    return mergeOverlappingTokenStreams(prefix, suffix, windowTokens, minMatch);
}

std::vector<CanaryManager::SampleRange> CanaryManager::packSegments(const std::vector<SampleRange>& ranges,
                                                                    std::int64_t maxSamples) {
    std::vector<SampleRange> packs;
    std::optional<SampleRange> current;
    for (const auto& r : ranges) {
        if (r.start >= r.end) continue;
        if (!current) current = r;
        else if (r.end - current->start <= maxSamples) current->end = std::max(current->end, r.end);
        else {
            packs.push_back(*current);
            current = r;
        }
    }
    if (current) packs.push_back(*current);
    return packs;
}

std::string CanaryManager::detokenize(const Tokenizer& tokenizer, const std::vector<std::int32_t>& ids) {
    static const text::Regex special("<\\|[^|]*\\|>");
    std::string joined;
    for (std::int32_t id : ids)
        if (auto piece = tokenizer.piece(id)) joined += *piece;
    joined = trimHorizontalSpace(Tokenizer::replacingWordMarkers(joined));
    return trimHorizontalSpace(special.replaceAll(joined, ""));
}

}  // namespace zov::speech
