#include "speech/tts/kokoro/shared/kokoro_types.hpp"

#include <utility>

namespace zov::speech {

namespace {

template <typename T, std::size_t N>
std::optional<T> byRawValue(const std::array<T, N>& all, std::string_view raw) {
    for (const auto& c : all) {
        if (c.rawValue() == raw) return c;
    }
    return std::nullopt;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

}  // namespace

// ---- Variant ---------------------------------------------------------------

const std::array<KokoroAneVariant, 5>& KokoroAneVariant::allCases() {
    static const std::array<KokoroAneVariant, 5> all = {english, mandarin, japanese, spanish, french};
    return all;
}

std::optional<KokoroAneVariant> KokoroAneVariant::fromRawValue(std::string_view rawValue) {
    return byRawValue(allCases(), rawValue);
}

std::string_view KokoroAneVariant::rawValue() const {
    switch (case_) {
        case english: return "english";
        case mandarin: return "mandarin";
        case japanese: return "japanese";
        case spanish: return "spanish";
        case french: return "french";
    }
    return "english";
}

std::string_view KokoroAneVariant::defaultVoice() const {
    switch (case_) {
        case english: return KokoroAneConstants::defaultVoice;
        case mandarin: return KokoroAneConstants::defaultVoiceMandarin;
        case japanese: return KokoroAneConstants::defaultVoiceJapanese;
        case spanish: return KokoroAneConstants::defaultVoiceSpanish;
        case french: return KokoroAneConstants::defaultVoiceFrench;
    }
    return KokoroAneConstants::defaultVoice;
}

Repo KokoroAneVariant::repo() const {
    switch (case_) {
        case mandarin: return Repo::kokoroAneZh;
        case japanese: return Repo::kokoroAneJa;
        default: return Repo::kokoroAne;
    }
}

bool KokoroAneVariant::useVoicesSubdir() const { return case_ == mandarin || case_ == japanese; }

const std::vector<std::string>& KokoroAneVariant::knownVoices() const {
    switch (case_) {
        case mandarin: return KokoroAneConstants::mandarinVoices();
        case japanese: return KokoroAneConstants::japaneseVoices();
        case spanish: return KokoroAneConstants::spanishVoices();
        case french: return KokoroAneConstants::frenchVoices();
        default: return KokoroAneConstants::englishVoices();
    }
}

// ---- Version and stage -----------------------------------------------------

const std::array<KokoroAneVersion, 2>& KokoroAneVersion::allCases() {
    static const std::array<KokoroAneVersion, 2> all = {legacy, v3};
    return all;
}

std::optional<KokoroAneVersion> KokoroAneVersion::fromRawValue(std::string_view rawValue) {
    return byRawValue(allCases(), rawValue);
}

std::string_view KokoroAneVersion::rawValue() const { return case_ == legacy ? "legacy" : "v3"; }

const std::array<KokoroAneStage, 7>& KokoroAneStage::allCases() {
    static const std::array<KokoroAneStage, 7> all = {albert, postAlbert, alignment, prosody, noise, vocoder, tail};
    return all;
}

std::optional<KokoroAneStage> KokoroAneStage::fromRawValue(std::string_view rawValue) {
    return byRawValue(allCases(), rawValue);
}

std::string_view KokoroAneStage::rawValue() const {
    switch (case_) {
        case albert: return "albert";
        case postAlbert: return "postAlbert";
        case alignment: return "alignment";
        case prosody: return "prosody";
        case noise: return "noise";
        case vocoder: return "vocoder";
        case tail: return "tail";
    }
    return "albert";
}

std::string_view KokoroAneStage::bundleName() const {
    switch (case_) {
        case albert: return "KokoroAlbert.mlmodelc";
        case postAlbert: return "KokoroPostAlbert.mlmodelc";
        case alignment: return "KokoroAlignment.mlmodelc";
        case prosody: return "KokoroProsody_v2.mlmodelc";
        case noise: return "KokoroNoise_v2.mlmodelc";
        case vocoder: return "KokoroVocoder.mlmodelc";
        case tail: return "KokoroTail_v2.mlmodelc";
    }
    return "KokoroAlbert.mlmodelc";
}

// ---- Timings and result ----------------------------------------------------

double KokoroAneStageTimings::totalMs() const {
    return albert + postAlbert + alignment + prosody + noise + vocoder + tail + nativeSource + decoder + generator;
}

KokoroAneSynthesisResult::KokoroAneSynthesisResult(std::vector<float> samples, int sampleRate, int encoderTokens,
                                                   int acousticFrames, KokoroAneStageTimings timings,
                                                   std::vector<std::int32_t> inputIds,
                                                   std::vector<std::int32_t> predictedDurations,
                                                   std::optional<std::string> normalizedText, std::string phonemes,
                                                   bool usedFastVocoder)
    : samples_(std::move(samples)),
      sampleRate_(sampleRate),
      encoderTokens_(encoderTokens),
      acousticFrames_(acousticFrames),
      inputIds_(std::move(inputIds)),
      predictedDurations_(std::move(predictedDurations)),
      normalizedText_(std::move(normalizedText)),
      phonemes_(std::move(phonemes)),
      timings_(timings),
      usedFastVocoder_(usedFastVocoder) {}

double KokoroAneSynthesisResult::durationSeconds() const {
    return static_cast<double>(samples_.size()) / static_cast<double>(sampleRate_);
}

KokoroAneSynthesisResult KokoroAneSynthesisResult::concatenating(const std::vector<KokoroAneSynthesisResult>& results) {
    std::vector<float> samples;
    std::vector<std::int32_t> ids, durations;
    int tokens = 0, frames = 0;
    KokoroAneStageTimings t;
    bool fast = !results.empty();
    for (const auto& r : results) {
        samples.insert(samples.end(), r.samples_.begin(), r.samples_.end());
        ids.insert(ids.end(), r.inputIds_.begin(), r.inputIds_.end());
        durations.insert(durations.end(), r.predictedDurations_.begin(), r.predictedDurations_.end());
        tokens += r.encoderTokens_;
        frames += r.acousticFrames_;
        const auto& s = r.timings_;
        t.albert += s.albert;
        t.postAlbert += s.postAlbert;
        t.alignment += s.alignment;
        t.prosody += s.prosody;
        t.noise += s.noise;
        t.vocoder += s.vocoder;
        t.tail += s.tail;
        t.nativeSource += s.nativeSource;
        t.decoder += s.decoder;
        t.generator += s.generator;
        fast = fast && r.usedFastVocoder_;
    }
    const int rate = results.empty() ? KokoroAneConstants::sampleRate : results.front().sampleRate_;
    return KokoroAneSynthesisResult(std::move(samples), rate, tokens, frames, t, std::move(ids), std::move(durations),
                                    std::nullopt, std::string(), fast);
}

// ---- Voice lists -----------------------------------------------------------

namespace KokoroAneConstants {

const std::vector<std::string>& englishVoices() {
    static const std::vector<std::string> v = {
        "af_alloy",   "af_aoede",   "af_bella",     "af_heart",   "af_jessica", "af_kore",       "af_nicole",
        "af_nova",    "af_river",   "af_sarah",     "af_sky",     "am_adam",    "am_echo",       "am_eric",
        "am_fenrir",  "am_liam",    "am_michael",   "am_onyx",    "am_puck",    "am_santa",      "bf_alice",
        "bf_emma",    "bf_isabella", "bf_lily",     "bm_daniel",  "bm_fable",   "bm_george",     "bm_lewis",
        "ef_dora",    "em_alex",    "em_santa",     "ff_siwis",   "hf_alpha",   "hf_beta",       "hm_omega",
        "hm_psi",     "if_sara",    "im_nicola",    "jf_alpha",   "jf_gongitsune", "jf_nezumi",  "jf_tebukuro",
        "jm_kumo",    "pf_dora",    "pm_alex",      "pm_santa",   "zf_xiaobei", "zf_xiaoni",     "zf_xiaoxiao",
        "zf_xiaoyi",  "zm_yunjian", "zm_yunxi",     "zm_yunxia",  "zm_yunyang"};
    return v;
}

const std::vector<std::string>& mandarinVoices() {
    static const std::vector<std::string> v = [] {
        std::vector<std::string> out = {"af_maple", "af_sol", "bf_vale"};
        const int female[] = {1,  2,  3,  4,  5,  6,  7,  8,  17, 18, 19, 21, 22, 23, 24, 26, 27, 28, 32,
                              36, 38, 39, 40, 42, 43, 44, 46, 47, 48, 49, 51, 59, 60, 67, 70, 71, 72, 73,
                              74, 75, 76, 77, 78, 79, 83, 84, 85, 86, 87, 88, 90, 92, 93, 94, 99};
        const int male[] = {9,  10, 11, 12, 13, 14, 15, 16, 20, 25, 29, 30, 31, 33, 34, 35, 37, 41, 45, 50, 52, 53,
                            54, 55, 56, 57, 58, 61, 62, 63, 64, 65, 66, 68, 69, 80, 81, 82, 89, 91, 95, 96, 97, 98, 100};
        auto name = [](const char* prefix, int n) {
            std::string digits = std::to_string(n);
            return std::string(prefix) + std::string(3 - std::min<std::size_t>(3, digits.size()), '0') + digits;
        };
        for (int n : female) out.push_back(name("zf_", n));
        for (int n : male) out.push_back(name("zm_", n));
        return out;
    }();
    return v;
}

const std::vector<std::string>& japaneseVoices() {
    static const std::vector<std::string> v = {"jf_alpha", "jf_gongitsune", "jf_nezumi", "jf_tebukuro", "jm_kumo"};
    return v;
}

const std::vector<std::string>& spanishVoices() {
    static const std::vector<std::string> v = {"ef_dora", "em_alex", "em_santa"};
    return v;
}

const std::vector<std::string>& frenchVoices() {
    static const std::vector<std::string> v = {"ff_siwis"};
    return v;
}

}  // namespace KokoroAneConstants

// ---- Error -----------------------------------------------------------------

KokoroAneError::KokoroAneError(Kind kind, std::string description) : zov::Error(std::move(description)), kind_(kind) {}

KokoroAneError KokoroAneError::modelNotLoaded(std::string name) {
    KokoroAneError e(Kind::modelNotLoaded, "KokoroAne model '" + name + "' not loaded. Call initialize() first.");
    e.texts_ = {std::move(name)};
    return e;
}

KokoroAneError KokoroAneError::downloadFailed(std::string detail) {
    KokoroAneError e(Kind::downloadFailed, "KokoroAne download failed: " + detail);
    e.texts_ = {std::move(detail)};
    return e;
}

KokoroAneError KokoroAneError::vocabMissing(const std::filesystem::path& url) {
    KokoroAneError e(Kind::vocabMissing, "KokoroAne vocab.json not found at " + url.string() + ".");
    e.texts_ = {url.string()};
    return e;
}

KokoroAneError KokoroAneError::vocabParseFailed(const std::filesystem::path& url, std::string detail) {
    KokoroAneError e(Kind::vocabParseFailed, "KokoroAne vocab.json at " + url.string() + " is malformed: " + detail);
    e.texts_ = {url.string(), std::move(detail)};
    return e;
}

KokoroAneError KokoroAneError::voicePackMissing(const std::filesystem::path& url) {
    KokoroAneError e(Kind::voicePackMissing, "KokoroAne voice pack not found at " + url.string() + ".");
    e.texts_ = {url.string()};
    return e;
}

KokoroAneError KokoroAneError::voiceNotFound(std::string voice, KokoroAneVariant variant,
                                             std::vector<std::string> available) {
    KokoroAneError e(Kind::voiceNotFound, "KokoroAne voice '" + voice + "' is not available for the " +
                                              std::string(variant.rawValue()) +
                                              " variant. Available: " + joined(available, ", "));
    e.texts_ = {std::move(voice)};
    e.variant_ = variant;
    e.available_ = std::move(available);
    return e;
}

KokoroAneError KokoroAneError::invalidVoicePack(std::string detail) {
    KokoroAneError e(Kind::invalidVoicePack, "KokoroAne voice pack is invalid: " + detail);
    e.texts_ = {std::move(detail)};
    return e;
}

KokoroAneError KokoroAneError::phonemeSequenceTooLong(std::int64_t count) {
    KokoroAneError e(Kind::phonemeSequenceTooLong,
                     "KokoroAne phoneme sequence has " + std::to_string(count) + " characters (max 510).");
    e.numbers_ = {count};
    return e;
}

KokoroAneError KokoroAneError::inputProcessingFailed(std::string detail) {
    KokoroAneError e(Kind::inputProcessingFailed, "KokoroAne input processing failed: " + detail);
    e.texts_ = {std::move(detail)};
    return e;
}

KokoroAneError KokoroAneError::acousticFramesExceedCap(std::int64_t have, std::int64_t cap,
                                                       std::vector<std::int32_t> durations) {
    KokoroAneError e(Kind::acousticFramesExceedCap, "KokoroAne PostAlbert produced T_a=" + std::to_string(have) +
                                                        " frames > MAX_FRAMES=" + std::to_string(cap) +
                                                        ". Chunk the input.");
    e.numbers_ = {have, cap};
    e.durations_ = std::move(durations);
    return e;
}

KokoroAneError KokoroAneError::predictionFailed(std::string stage, std::exception_ptr underlying) {
    std::string detail = "unknown error";
    try {
        if (underlying) std::rethrow_exception(underlying);
    } catch (const std::exception& inner) {
        detail = inner.what();
    } catch (...) {
    }
    KokoroAneError e(Kind::predictionFailed, "KokoroAne stage '" + stage + "' failed: " + detail);
    e.texts_ = {std::move(stage), std::move(detail)};
    e.underlying_ = std::move(underlying);
    return e;
}

KokoroAneError KokoroAneError::unexpectedOutputShape(std::string stage, std::string expected, std::string got) {
    KokoroAneError e(Kind::unexpectedOutputShape, "KokoroAne stage '" + stage + "' returned unexpected shape (expected " +
                                                      expected + ", got " + got + ").");
    e.texts_ = {std::move(stage), std::move(expected), std::move(got)};
    return e;
}

KokoroAneError KokoroAneError::nonFiniteModelOutput(std::string stage, std::string output) {
    KokoroAneError e(Kind::nonFiniteModelOutput,
                     "KokoroAne stage '" + stage + "' returned non-finite values in '" + output +
                         "'. The CoreML runtime mis-executed the model on this OS (seen on iOS 27 betas, "
                         "see the Zov issue tracker entry on non-finite Kokoro outputs).");
    e.texts_ = {std::move(stage), std::move(output)};
    return e;
}

KokoroAneError KokoroAneError::audioConversionFailed(std::string detail) {
    KokoroAneError e(Kind::audioConversionFailed, "KokoroAne audio conversion failed: " + detail);
    e.texts_ = {std::move(detail)};
    return e;
}

}  // namespace zov::speech
