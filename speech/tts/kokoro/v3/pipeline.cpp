#include "speech/tts/kokoro/v3/pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/base/util.hpp"
#include "speech/runtime/model_hub.hpp"
#include "speech/tts/kokoro/arrays.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
namespace cm = platform::coreml;
using cm::MLMultiArray;
using Type = cm::MLMultiArrayDataType;
using Arrays = std::map<std::string, MLMultiArray>;

namespace {

const char* const kInvalidInput = "Expected 2...512 valid tokens, finite 256-value style and positive speed";

KokoroAneV3Error malformed() { return KokoroAneV3Error::invalidInput("Invalid model output"); }

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

void removeQuietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// Contiguous copies of a model output with its own shape.
MLMultiArray half(const MLMultiArray& a) {
    if (KokoroAneArrays::isContiguous(a)) return KokoroAneArrays::float16Array(a.shape(), a);
    const auto floats = KokoroAneArrays::readFloats(a);
    return KokoroAneArrays::float16Array(a.shape(), floats);
}
MLMultiArray single(const MLMultiArray& a) {
    if (KokoroAneArrays::isContiguous(a)) return KokoroAneArrays::float32Array(a.shape(), a);
    const auto floats = KokoroAneArrays::readFloats(a);
    return KokoroAneArrays::float32Array(a.shape(), floats);
}

MLMultiArray required(const cm::MLDictionaryFeatureProvider& out, const std::string& name) {
    auto a = out.multiArray(name);
    if (!a) throw KokoroAneV3Error::missingOutput(name);
    return *a;
}

MLMultiArray filled(const cm::Shape& shape, Type type, float value) {
    auto a = KokoroAneArrays::makeArray(shape, type);
    const std::vector<float> values(static_cast<std::size_t>(a.count()), value);
    return type == Type::float16 ? KokoroAneArrays::float16Array(shape, values)
                                 : KokoroAneArrays::float32Array(shape, values);
}

// The compiler's output and the scratch folder it made for it (removed only when empty).
}  // namespace

std::vector<std::int64_t> KokoroAneV3Pipeline::buckets(const fs::path& folder, const std::string& prefix) {
    std::vector<std::int64_t> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto ext = entry.path().extension().string();
        const auto name = entry.path().filename().string();
        if ((ext != ".mlpackage" && ext != ".mlmodelc") || name.rfind(prefix, 0) != 0) continue;
        const std::string rest = entry.path().stem().string().substr(prefix.size());
        if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos) continue;
        if (const auto n = parseInt(rest)) out.push_back(*n);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

cm::MLModel KokoroAneV3Pipeline::open(const fs::path& folder, const std::string& name, cm::MLComputeUnits units,
                                      bool lowPrecision) {
    const fs::path compiled = folder / (name + ".mlmodelc"), package = folder / (name + ".mlpackage");
    cm::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.allowLowPrecisionAccumulationOnGPU = lowPrecision;
    bool compiledComplete = present(compiled / "coremldata.bin") && fs::is_directory(compiled);
    if (compiledComplete) {
        try {
            return cm::MLModel::load(compiled, configuration);
        } catch (const std::exception& e) {
            // A model this machine cannot run, or a cancelled load, says nothing about the files.
            if (isCancellation(e) || ModelHub::preservesModelCache(std::current_exception())) throw;
            removeQuietly(compiled);
            if (!present(package)) throw;
        }
    } else if (present(compiled)) {
        removeQuietly(compiled);
    }
    if (!present(package)) throw KokoroAneV3Error::missingModel(name);
    fs::path copy;
    try {
        const cm::MLCompiledModel temporary = cm::MLModel::compileModel(package);
        copy = compiled;
        copy += "." + uuidString();
        fs::copy(temporary.path(), copy, fs::copy_options::recursive);
        std::error_code ec;
        fs::rename(copy, compiled, ec);
        if (ec && !present(compiled)) throw fs::filesystem_error("move compiled model", copy, compiled, ec);
        auto model = cm::MLModel::load(compiled, configuration);
        removeQuietly(copy);
        return model;
    } catch (...) {
        if (!copy.empty()) removeQuietly(copy);
        throw;
    }
}

KokoroAneV3Pipeline::KokoroAneV3Pipeline(const fs::path& base, const fs::path& fast, const fs::path& decoder)
    : source_(fast / "native-source.json") {
    albertBuckets_ = buckets(fast, "KokoroAlbert_");
    decoderBuckets_ = buckets(decoder, "KokoroDecoderPre_");
    if (albertBuckets_.empty() || decoderBuckets_.empty()) throw KokoroAneV3Error::missingModel("Static buckets");
    const auto ane = cm::MLComputeUnits::cpuAndNeuralEngine, gpu = cm::MLComputeUnits::cpuAndGPU;
    const std::pair<const char*, cm::MLComputeUnits> baseModels[] = {
        {"Albert", ane}, {"PostAlbert", ane}, {"Alignment", ane}, {"Prosody", ane},
        {"Noise", gpu},  {"Vocoder", ane},    {"Tail", gpu}};
    for (const auto& [key, units] : baseModels) {
        std::string name = std::string("Kokoro") + key;
        if (name == "KokoroNoise" || name == "KokoroProsody" || name == "KokoroTail") name += "_v2";
        models_[key] = open(base, name, units, true);
    }
    for (auto b : albertBuckets_)
        models_["Albert_" + std::to_string(b)] = open(fast, "KokoroAlbert_" + std::to_string(b), ane, false);
    for (auto c : decoderBuckets_)
        models_["Decoder_" + std::to_string(c)] = open(decoder, "KokoroDecoderPre_" + std::to_string(c), ane, false);
    models_["SourceGenerator"] = open(fast, "KokoroSourceGenerator", gpu, false);
}

MLMultiArray KokoroAneV3Pipeline::resizeTime(const MLMultiArray& tensor, std::int64_t length) {
    const auto& shape = tensor.shape();
    if ((shape.size() != 2 && shape.size() != 3) || shape[0] != 1 || tensor.dataType() != Type::float16 || length <= 0)
        throw KokoroAneV3Error::invalidInput("Invalid resize shape");
    cm::Shape out = shape;
    out.back() = length;
    auto result = KokoroAneArrays::makeArray(out, Type::float16);
    const std::int64_t channels = shape.size() == 3 ? shape[1] : 1;
    const std::int64_t old = shape.back(), keep = std::min(old, length);
    auto* dst = result.data<cm::Float16>();
    for (std::int64_t c = 0; c < channels; ++c)
        for (std::int64_t t = 0; t < keep; ++t)
            dst[c * length + t] = static_cast<cm::Float16>(
                tensor[shape.size() == 3 ? std::vector<std::int64_t>{0, c, t} : std::vector<std::int64_t>{0, t}]
                    .floatValue());
    return result;
}

KokoroAneV3Pipeline::Result KokoroAneV3Pipeline::synthesize(const std::vector<std::int32_t>& inputIds,
                                                            const std::vector<float>& style, float speed,
                                                            const CancellationToken& cancel) {
    bool ok = inputIds.size() >= 2 && inputIds.size() <= 512 && style.size() == 256 && std::isfinite(speed) &&
              speed >= 5.9604645e-8f && speed <= 65504.0f;
    for (auto id : inputIds) ok = ok && static_cast<std::uint32_t>(id) < 178u;
    for (float s : style) ok = ok && std::isfinite(s);
    if (!ok) throw KokoroAneV3Error::invalidInput(kInvalidInput);
    std::lock_guard lock(lock_);
    return run(inputIds, style, speed, cancel);
}

KokoroAneV3Pipeline::Result KokoroAneV3Pipeline::run(const std::vector<std::int32_t>& ids,
                                                     const std::vector<float>& style, float speed,
                                                     const CancellationToken& cancel) {
    Result result;
    const auto predict = [&](const std::string& key, Arrays inputs) {
        const auto it = models_.find(key);
        if (it == models_.end()) throw KokoroAneV3Error::missingModel(key);
        const auto start = std::chrono::steady_clock::now();
        for (const auto& d : it->second.modelDescription().inputs) {
            const auto in = inputs.find(d.name);
            if (in == inputs.end() || !d.multiArrayConstraint) continue;
            const auto want = d.multiArrayConstraint->dataType;
            if (want == Type::float16 && in->second.dataType() != Type::float16) in->second = half(in->second);
            if (want == Type::float32 && in->second.dataType() != Type::float32) in->second = single(in->second);
        }
        cancel.checkCancelled();
        auto out = it->second.prediction(cm::MLDictionaryFeatureProvider(inputs));
        result.timings[key] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return out;
    };

    const auto n = static_cast<std::int64_t>(ids.size());
    const std::vector<std::int32_t> ones(ids.size(), 1);
    const auto inputIds = KokoroAneArrays::int32Array({1, n}, ids);
    const auto mask = KokoroAneArrays::int32Array({1, n}, ones);
    const std::vector<float> timbre(style.begin(), style.begin() + 128), prosody(style.begin() + 128, style.end());
    const auto styleS = KokoroAneArrays::float16Array({1, 128}, prosody);
    const auto styleTimbre = KokoroAneArrays::float16Array({1, 128}, timbre);
    const float speedValue[] = {speed};
    const auto speed16 = KokoroAneArrays::float16Array({1}, speedValue);

    // Albert, in the smallest bucket that holds the ids.
    MLMultiArray bertDur;
    const auto bucket = std::find_if(albertBuckets_.begin(), albertBuckets_.end(), [&](auto b) { return b >= n; });
    if (bucket != albertBuckets_.end()) {
        const std::int64_t b = *bucket;
        std::vector<std::int32_t> padded(ids), paddedMask(std::size_t(b), 0);
        padded.resize(std::size_t(b), 0);
        std::fill(paddedMask.begin(), paddedMask.begin() + n, 1);
        const auto out = predict("Albert_" + std::to_string(b), {{"input_ids", KokoroAneArrays::int32Array({1, b}, padded)},
                                                                  {"attention_mask", KokoroAneArrays::int32Array({1, b}, paddedMask)}});
        auto values = KokoroAneArrays::readFloats(required(out, "bert_dur"));
        if (values.size() < std::size_t(n) * 768) throw malformed();
        values.resize(std::size_t(n) * 768);
        bertDur = KokoroAneArrays::float16Array({1, n, 768}, values);
    } else {
        bertDur = half(required(predict("Albert", {{"input_ids", inputIds}, {"attention_mask", mask}}), "bert_dur"));
    }

    auto out = predict("PostAlbert", {{"bert_dur", bertDur}, {"input_ids", inputIds}, {"attention_mask", mask},
                                      {"style_s", styleS}, {"speed", speed16}});
    const auto duration = KokoroAneArrays::readFloats(required(out, "duration"));
    if (duration.size() != ids.size()) throw malformed();
    std::int64_t e = 0;
    for (float v : duration) {
        if (!std::isfinite(v) || v < 0 || v > 2000) throw KokoroAneV3Error::invalidInput("Invalid predicted durations");
        const auto r = static_cast<std::int32_t>(std::max(1.0, std::round(double(v))));
        result.predictedDurations.push_back(r);
        e += r;
    }
    if (e > 2000) throw KokoroAneV3Error::framesExceedCap(result.predictedDurations);
    if (e < 2) throw KokoroAneV3Error::invalidInput("Audio exceeds 2000-frame limit");
    const auto predDur = KokoroAneArrays::int32Array({1, n}, result.predictedDurations);
    const auto d = half(required(out, "d"));
    const auto tEn = half(required(out, "t_en"));

    out = predict("Alignment", {{"pred_dur", predDur}, {"d", d}, {"t_en", tEn}});
    const auto asr = half(required(out, "asr"));
    const auto en = half(required(out, "en"));

    out = predict("Prosody", {{"en", en}, {"style_s", styleS}});
    const auto f0Raw = required(out, "F0");
    const auto f0 = half(f0Raw);
    const auto nPred = half(required(out, "N"));

    std::optional<MLMultiArray> xPre;
    const auto decoderBucket =
        std::find_if(decoderBuckets_.begin(), decoderBuckets_.end(), [&](auto c) { return c >= e; });
    if (decoderBucket != decoderBuckets_.end()) {
        const std::int64_t c = *decoderBucket;
        const auto started = std::chrono::steady_clock::now();
        const auto f0Values = KokoroAneArrays::readFloats(f0Raw);
        if (std::int64_t(f0Values.size()) != 2 * e) throw malformed();
        const auto har = KokoroAneArrays::float32Array({1, 22, 120 * e + 1}, source_.spectrum(source_.waveform(f0Values)));
        result.timings["NativeSource"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

        std::vector<float> decoderMask(std::size_t(c), 0.0f);
        std::fill(decoderMask.begin(), decoderMask.begin() + e, 1.0f);
        out = predict("Decoder_" + std::to_string(c),
                      {{"asr", resizeTime(asr, c)}, {"F0_curve", resizeTime(f0, 2 * c)}, {"N_pred", resizeTime(nPred, 2 * c)},
                       {"style_timbre", styleTimbre}, {"mask", KokoroAneArrays::float16Array({1, 1, c}, decoderMask)}});
        const auto features = resizeTime(half(required(out, "features")), 2 * e);

        const auto& generator = models_.at("SourceGenerator").modelDescription();
        Arrays inputs;
        if (generator.input("ref_s")) {
            inputs = {{"x_pre", features},
                      {"har", har},
                      {"ref_s", KokoroAneArrays::float32Array({1, 256}, style)},
                      {"mask", filled({1, 1, 2 * e}, Type::float32, 1)},
                      {"mask_x10", filled({1, 1, 20 * e}, Type::float32, 1)},
                      {"mask_x60", filled({1, 1, 120 * e + 1}, Type::float32, 1)}};
        } else {
            inputs = {{"features", features}, {"har", har}, {"style_timbre", styleTimbre}};
        }
        if (const auto* w = generator.input("weights_x10")) {
            if (!w->multiArrayConstraint || w->multiArrayConstraint->shape.size() < 2) throw malformed();
            const bool wide = w->multiArrayConstraint->shape[1] == 1;
            const auto shapeOf = [&](std::int64_t count) {
                return wide ? cm::Shape{1, 1, count} : cm::Shape{1, count, 1};
            };
            inputs["weights_x10"] = filled(shapeOf(20 * e), Type::float16, 0.0009765625f);
            inputs["weights_x60"] = filled(shapeOf(120 * e + 1), Type::float16, 0.0009765625f);
        }
        out = predict("SourceGenerator", inputs);
        if (const auto audio = out.multiArray("audio")) {
            result.samples = KokoroAneArrays::readFloats(*audio);
        } else if (const auto waveform = out.multiArray("waveform")) {
            result.samples = KokoroAneArrays::readFloats(*waveform);
        } else {
            xPre = required(out, "x_pre");
        }
        result.usedFastVocoder = true;
    } else {
        out = predict("Noise", {{"F0_curve", single(f0Raw)}, {"style_timbre", KokoroAneArrays::float32Array({1, 128}, timbre)}});
        const auto source0 = half(required(out, "x_source_0"));
        const auto source1 = half(required(out, "x_source_1"));
        out = predict("Vocoder", {{"asr", asr}, {"F0_curve", f0}, {"N_pred", nPred}, {"style_timbre", styleTimbre},
                                  {"x_source_0", source0}, {"x_source_1", source1}});
        xPre = required(out, "x_pre");
        result.usedFastVocoder = false;
    }
    if (xPre) result.samples = KokoroAneArrays::readFloats(required(predict("Tail", {{"x_pre", single(*xPre)}}), "audio"));

    bool finite = std::int64_t(result.samples.size()) == 600 * e;
    for (float s : result.samples) finite = finite && std::isfinite(s);
    if (!finite) throw KokoroAneV3Error::invalidInput("Invalid audio output");
    result.acousticFrames = static_cast<int>(e);
    return result;
}

}  // namespace zov::speech
