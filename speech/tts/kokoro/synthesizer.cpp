#include "speech/tts/kokoro/synthesizer.hpp"

#include <chrono>
#include <cmath>
#include <map>
#include <string>

#include "speech/tts/kokoro/arrays.hpp"
#include "speech/tts/kokoro/model_store.hpp"

namespace zov::speech::KokoroAneSynthesizer {

namespace cm = platform::coreml;
using cm::MLMultiArray;
using Arrays = std::map<std::string, MLMultiArray>;

namespace {

cm::MLDictionaryFeatureProvider predict(KokoroAneStage stage, const cm::MLModel& model, const Arrays& inputs,
                                        double& timing) {
    const auto start = std::chrono::steady_clock::now();
    try {
        auto out = model.prediction(cm::MLDictionaryFeatureProvider(inputs));
        timing = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return out;
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        throw KokoroAneError::predictionFailed(std::string(stage.rawValue()), std::current_exception());
    }
}

MLMultiArray outputArray(const cm::MLDictionaryFeatureProvider& provider, const std::string& key,
                         KokoroAneStage stage) {
    auto array = provider.multiArray(key);
    if (!array)
        throw KokoroAneError::unexpectedOutputShape(std::string(stage.rawValue()), "MLMultiArray for '" + key + "'",
                                                    "nil");
    return *array;
}

MLMultiArray rebuild16(const cm::MLDictionaryFeatureProvider& provider, const std::string& key, KokoroAneStage stage) {
    const auto array = outputArray(provider, key, stage);
    return KokoroAneArrays::float16Array(array.shape(), array);
}

cm::MLModel stageModel(KokoroAneModelStore& store, KokoroAneStage stage) {
    const auto models = store.models();
    const auto it = models.find(stage);
    if (it == models.end()) throw KokoroAneError::modelNotLoaded(std::string(stage.bundleName()));
    return it->second;
}

}  // namespace

std::vector<std::int32_t> predictedDurations(const std::vector<float>& values) {
    for (float v : values)
        if (!std::isfinite(v)) throw KokoroAneError::nonFiniteModelOutput("postAlbert", "duration");
    std::vector<std::int32_t> out;
    out.reserve(values.size());
    for (float v : values) {
        const double r = std::round(static_cast<double>(v));
        out.push_back(r > 2000 ? 2000 : r <= 1 ? 1 : static_cast<std::int32_t>(r));
    }
    return out;
}

KokoroAneSynthesisResult synthesize(const std::vector<std::int32_t>& inputIds, const std::vector<float>& styleS,
                                    const std::vector<float>& styleTimbre, float speed, KokoroAneModelStore& store,
                                    const CancellationToken& cancel) {
    if (styleS.size() != 128)
        throw KokoroAneError::invalidVoicePack("style_s must be length 128, got " + std::to_string(styleS.size()));
    if (styleTimbre.size() != 128)
        throw KokoroAneError::invalidVoicePack("style_timbre must be length 128, got " +
                                               std::to_string(styleTimbre.size()));
    cancel.checkCancelled();

    const auto n = static_cast<std::int64_t>(inputIds.size());
    const std::vector<std::int32_t> ones(inputIds.size(), 1);
    const auto ids = KokoroAneArrays::int32Array({1, n}, inputIds);
    const auto mask = KokoroAneArrays::int32Array({1, n}, ones);
    const auto styleS16 = KokoroAneArrays::float16Array({1, 128}, styleS);
    const auto timbre32 = KokoroAneArrays::float32Array({1, 128}, styleTimbre);
    const auto timbre16 = KokoroAneArrays::float16Array({1, 128}, styleTimbre);
    const float speedValue[] = {speed};
    const auto speed16 = KokoroAneArrays::float16Array({1}, speedValue);
    KokoroAneStageTimings timings;

    // Albert
    auto out = predict(KokoroAneStage::albert, stageModel(store, KokoroAneStage::albert),
                       {{"input_ids", ids}, {"attention_mask", mask}}, timings.albert);
    const auto bertDur = rebuild16(out, "bert_dur", KokoroAneStage::albert);
    cancel.checkCancelled();

    // PostAlbert
    out = predict(KokoroAneStage::postAlbert, stageModel(store, KokoroAneStage::postAlbert),
                  {{"bert_dur", bertDur}, {"input_ids", ids}, {"style_s", styleS16}, {"speed", speed16},
                   {"attention_mask", mask}},
                  timings.postAlbert);
    const auto durations =
        predictedDurations(KokoroAneArrays::readFloats(outputArray(out, "duration", KokoroAneStage::postAlbert)));
    std::int64_t frames = 0;
    for (auto d : durations) frames += d;
    if (frames > KokoroAneConstants::maxAcousticFrames)
        throw KokoroAneError::acousticFramesExceedCap(frames, KokoroAneConstants::maxAcousticFrames, durations);
    const auto predDur = KokoroAneArrays::int32Array({1, static_cast<std::int64_t>(durations.size())}, durations);
    const auto d = rebuild16(out, "d", KokoroAneStage::postAlbert);
    const auto tEn = rebuild16(out, "t_en", KokoroAneStage::postAlbert);
    cancel.checkCancelled();

    // Alignment
    out = predict(KokoroAneStage::alignment, stageModel(store, KokoroAneStage::alignment),
                  {{"pred_dur", predDur}, {"d", d}, {"t_en", tEn}}, timings.alignment);
    const auto en = rebuild16(out, "en", KokoroAneStage::alignment);
    const auto asr = rebuild16(out, "asr", KokoroAneStage::alignment);
    cancel.checkCancelled();

    // Prosody
    out = predict(KokoroAneStage::prosody, stageModel(store, KokoroAneStage::prosody),
                  {{"en", en}, {"style_s", styleS16}}, timings.prosody);
    const auto f0 = outputArray(out, "F0", KokoroAneStage::prosody);
    const auto nOut = outputArray(out, "N", KokoroAneStage::prosody);
    cancel.checkCancelled();
    const auto f0Curve32 = KokoroAneArrays::float32Array(f0.shape(), f0);

    // Noise
    out = predict(KokoroAneStage::noise, stageModel(store, KokoroAneStage::noise),
                  {{"F0_curve", f0Curve32}, {"style_timbre", timbre32}}, timings.noise);
    cancel.checkCancelled();
    const auto f0Curve16 = KokoroAneArrays::float16Array(f0.shape(), f0);
    const auto nPred = KokoroAneArrays::float16Array(nOut.shape(), nOut);
    const auto source0 = rebuild16(out, "x_source_0", KokoroAneStage::noise);
    const auto source1 = rebuild16(out, "x_source_1", KokoroAneStage::noise);

    // Vocoder
    out = predict(KokoroAneStage::vocoder, stageModel(store, KokoroAneStage::vocoder),
                  {{"asr", asr}, {"F0_curve", f0Curve16}, {"N_pred", nPred}, {"x_source_0", source0},
                   {"x_source_1", source1}, {"style_timbre", timbre16}},
                  timings.vocoder);
    cancel.checkCancelled();
    const auto xPreOut = outputArray(out, "x_pre", KokoroAneStage::vocoder);
    const auto xPre = KokoroAneArrays::float32Array(xPreOut.shape(), xPreOut);

    // Tail
    out = predict(KokoroAneStage::tail, stageModel(store, KokoroAneStage::tail), {{"x_pre", xPre}}, timings.tail);
    auto samples = KokoroAneArrays::readFloats(outputArray(out, "audio", KokoroAneStage::tail));
    // A mis-executed model must not come out as speech made of NaN.
    for (float s : samples)
        if (!std::isfinite(s)) throw KokoroAneError::nonFiniteModelOutput("tail", "audio");

    return KokoroAneSynthesisResult(std::move(samples), KokoroAneConstants::sampleRate, static_cast<int>(n),
                                    static_cast<int>(frames), timings, inputIds, durations, std::nullopt, "", false);
}

}  // namespace zov::speech::KokoroAneSynthesizer
