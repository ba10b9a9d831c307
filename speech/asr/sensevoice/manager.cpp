#include "speech/asr/sensevoice/manager.hpp"

#include <algorithm>
#include <set>

#include "platform/coreml/features.hpp"
#include "speech/asr/ctc/decoding.hpp"
#include "speech/asr/model_io.hpp"
#include "speech/audio/audio_converter.hpp"
#include "speech/runtime/asr_error.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

namespace coreml = platform::coreml;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

const AppLogger& sensevoiceManagerLogger() {
    static const AppLogger l("SenseVoiceManager");
    return l;
}

std::vector<int> defaultBuckets() {
    return std::vector<int>(SenseVoiceConfig::buckets.begin(), SenseVoiceConfig::buckets.end());
}

// Dimension 1 of every three-dimensional shape "speech" declares.
std::vector<int> acceptedFrameCounts(const coreml::MLModel& encoder) {
    const auto* input = encoder.modelDescription().input("speech");
    if (!input || !input->multiArrayConstraint) return defaultBuckets();
    const auto& constraint = *input->multiArrayConstraint;
    std::vector<coreml::Shape> shapes;
    switch (constraint.shapeConstraint.type) {
    case coreml::MLMultiArrayShapeConstraintType::unspecified: shapes = {constraint.shape}; break;
    case coreml::MLMultiArrayShapeConstraintType::enumerated: shapes = constraint.shapeConstraint.enumeratedShapes; break;
    default: return defaultBuckets();
    }
    std::set<int> counts;
    for (const auto& s : shapes)
        if (s.size() == 3 && s[1] > 0 && s[1] <= INT32_MAX) counts.insert(static_cast<int>(s[1]));
    if (counts.empty()) return defaultBuckets();
    return std::vector<int>(counts.begin(), counts.end());
}


}  // namespace

SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm)
    : models_(std::move(models)),
      language_(language),
      textNorm_(textNorm),
      tagCandidates_(models_.vocabulary),
      encoderFrameCounts_(acceptedFrameCounts(models_.encoder)) {}

SenseVoiceManager SenseVoiceManager::load(SenseVoiceEncoderPrecision precision, const ProgressHandler& progressHandler,
                                          const CancellationToken& cancel) {
    return SenseVoiceManager(SenseVoiceModels::downloadAndLoad(precision, progressHandler, cancel));
}

std::string SenseVoiceManager::transcribe(std::span<const float> audio) { return transcribeDetailed(audio).text; }

std::string SenseVoiceManager::transcribe(const std::filesystem::path& audioURL) {
    const auto samples = AudioConverter().resampleAudioFile(audioURL);
    return transcribe(std::span<const float>(samples));
}

SenseVoiceTranscription SenseVoiceManager::transcribeDetailed(std::span<const float> audio) {
    using namespace SenseVoiceConfig;
    std::lock_guard lock(mutex_);

    // 1. Preprocessor.
    MLMultiArray waveform({1, static_cast<std::int64_t>(audio.size())}, MLMultiArrayDataType::float32);
    float* w = waveform.data<float>();
    for (std::size_t i = 0; i < audio.size(); ++i) w[i] = audio[i] * waveformScale;
    const MLMultiArray features =
        requiredOutput(models_.preprocessor.prediction(
                   coreml::MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"waveform", waveform}})),
               "features", "SenseVoice preprocessor produced no `features`");
    if (features.shape().size() < 2) throw ASRError::processingFailed("SenseVoice preprocessor produced malformed `features`");

    // 2. Encoder at the smallest accepted length that holds the frames.
    std::int64_t F = features.shape()[1];
    const int M = encoderFrameCounts_.empty() ? maxFrames : encoderFrameCounts_.back();
    if (F > M) {
        sensevoiceManagerLogger().warning("Audio exceeds max length; truncating " + std::to_string(F) + " \u2192 " + std::to_string(M) +
                         " frames");
        F = M;
    }
    if (features.count() < F * featureDim)
        throw ASRError::processingFailed("SenseVoice preprocessor produced short `features`");
    int bucket = M;
    for (int b : encoderFrameCounts_)
        if (b >= F) {
            bucket = b;
            break;
        }
    MLMultiArray speech({1, bucket, featureDim}, MLMultiArrayDataType::float32);
    const auto values = leadingValues(features, F * featureDim);
    std::copy(values.begin(), values.end(), speech.data<float>());
    const MLMultiArray logits =
        requiredOutput(models_.encoder.prediction(coreml::MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{
                   {"speech", speech},
                   {"speech_lengths", int32Scalar(static_cast<std::int32_t>(F))},
                   {"language", int32Scalar(language_)},
                   {"textnorm", int32Scalar(textNorm_)}})),
               "ctc_logits", "SenseVoice encoder produced no `ctc_logits`");
    const std::int64_t validFrames = F + numQueryTokens;

    // 3. Greedy over the query rows and the speech frames.
    const std::int64_t frames = std::min(LogitsArgmax::frameCount(logits), validFrames);
    std::vector<int> kept;
    int previous = -1;
    for (int id : LogitsArgmax::argmaxPerFrame(logits, frames)) {
        if (id != blankId && id != previous) kept.push_back(id);
        previous = id;
    }
    // 4-6. Tags, text and language.
    SenseVoiceTranscription result = SenseVoiceTagScoring::parseRawText(decodeCtcTokenIds(kept, models_.vocabulary));

    // 7. Scores of the language, emotion and event query rows.
    const auto rows = LogitsArgmax::leadingRows(logits, std::min<std::int64_t>(LogitsArgmax::frameCount(logits), 4));
    if (rows.size() >= 3) {
        result.scores.language = SenseVoiceTagScoring::score(rows[0], tagCandidates_.language);
        result.scores.emotion = SenseVoiceTagScoring::score(rows[1], tagCandidates_.emotion);
        result.scores.event = SenseVoiceTagScoring::score(rows[2], tagCandidates_.event);
    }
    return result;
}

}  // namespace zov::speech
