#pragma once
// What every part of the Kokoro family shares: language variants, model-set
// versions, the legacy chain's stages, timings, the synthesis result, the
// family's constants and voice lists, and its error type.
#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "speech/runtime/repository.hpp"

namespace zov::speech {

class KokoroAneVariant {
public:
    enum Case { english, mandarin, japanese, spanish, french };

    constexpr KokoroAneVariant(Case c) : case_(c) {}  // NOLINT: implicit from the case
    constexpr operator Case() const { return case_; }  // NOLINT: switch over the cases

    static const std::array<KokoroAneVariant, 5>& allCases();
    // Exactly one of the five case names (case-sensitive).
    static std::optional<KokoroAneVariant> fromRawValue(std::string_view rawValue);

    std::string_view rawValue() const;
    std::string_view defaultVoice() const;
    Repo repo() const;
    bool useVoicesSubdir() const;
    const std::vector<std::string>& knownVoices() const;

private:
    Case case_;
};

class KokoroAneVersion {
public:
    enum Case { legacy, v3 };

    constexpr KokoroAneVersion(Case c) : case_(c) {}   // NOLINT
    constexpr operator Case() const { return case_; }  // NOLINT

    static const std::array<KokoroAneVersion, 2>& allCases();
    static std::optional<KokoroAneVersion> fromRawValue(std::string_view rawValue);
    std::string_view rawValue() const;

private:
    Case case_;
};

class KokoroAneStage {
public:
    enum Case { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

    constexpr KokoroAneStage(Case c) : case_(c) {}     // NOLINT
    constexpr operator Case() const { return case_; }  // NOLINT

    static const std::array<KokoroAneStage, 7>& allCases();
    static std::optional<KokoroAneStage> fromRawValue(std::string_view rawValue);
    std::string_view rawValue() const;
    // The compiled model of the stage.
    std::string_view bundleName() const;

private:
    Case case_;
};

// Milliseconds spent per stage of one synthesis.
struct KokoroAneStageTimings {
    double albert = 0;
    double postAlbert = 0;
    double alignment = 0;
    double prosody = 0;
    double noise = 0;
    double vocoder = 0;
    double tail = 0;
    double nativeSource = 0;
    double decoder = 0;
    double generator = 0;

    double totalMs() const;
    bool operator==(const KokoroAneStageTimings&) const = default;
};

class KokoroAneSynthesisResult {
public:
    KokoroAneSynthesisResult(std::vector<float> samples, int sampleRate, int encoderTokens, int acousticFrames,
                             KokoroAneStageTimings timings = {}, std::vector<std::int32_t> inputIds = {},
                             std::vector<std::int32_t> predictedDurations = {},
                             std::optional<std::string> normalizedText = std::nullopt, std::string phonemes = {},
                             bool usedFastVocoder = false);

    const std::vector<float>& samples() const { return samples_; }
    int sampleRate() const { return sampleRate_; }
    int encoderTokens() const { return encoderTokens_; }
    int acousticFrames() const { return acousticFrames_; }
    const std::vector<std::int32_t>& inputIds() const { return inputIds_; }
    const std::vector<std::int32_t>& predictedDurations() const { return predictedDurations_; }
    const std::optional<std::string>& normalizedText() const { return normalizedText_; }
    const std::string& phonemes() const { return phonemes_; }
    const KokoroAneStageTimings& timings() const { return timings_; }
    bool usedFastVocoder() const { return usedFastVocoder_; }

    double durationSeconds() const;

    // Joins chunk results in order (sample rates are not checked against each other).
    static KokoroAneSynthesisResult concatenating(const std::vector<KokoroAneSynthesisResult>& results);

private:
    std::vector<float> samples_;
    int sampleRate_;
    int encoderTokens_;
    int acousticFrames_;
    std::vector<std::int32_t> inputIds_;
    std::vector<std::int32_t> predictedDurations_;
    std::optional<std::string> normalizedText_;
    std::string phonemes_;
    KokoroAneStageTimings timings_;
    bool usedFastVocoder_;
};

namespace KokoroAneConstants {
inline constexpr int sampleRate = 24000;
inline constexpr std::int32_t bosTokenId = 0;
inline constexpr std::int32_t eosTokenId = 0;
inline constexpr int maxInputTokens = 512;
inline constexpr int maxPhonemeLength = 510;
inline constexpr int voicePackRows = 510;
inline constexpr int voicePackCols = 256;
inline constexpr int maxAcousticFrames = 2000;
inline constexpr float defaultSpeed = 1.0f;
inline constexpr std::string_view defaultVoice = "af_heart";
inline constexpr std::string_view defaultVoiceMandarin = "zf_001";
inline constexpr std::string_view defaultVoiceJapanese = "jf_alpha";
inline constexpr std::string_view defaultVoiceSpanish = "ef_dora";
inline constexpr std::string_view defaultVoiceFrench = "ff_siwis";
inline constexpr std::string_view g2pRemoteRepo = "PexlaInference/kokoro-82m-coreml";
inline constexpr std::string_view g2pSubdir = "g2p";
inline constexpr std::string_view g2pRemoteSubdir = "ANE-zh/assets";
inline constexpr std::string_view g2pPinyinSingleFile = "pinyin_single.bin";
inline constexpr std::string_view g2pPinyinSingleRemoteFile = g2pPinyinSingleFile;
inline constexpr std::string_view g2pPinyinPhrasesFile = "pinyin_phrases.bin";
inline constexpr std::string_view g2pPinyinPhrasesRemoteFile = g2pPinyinPhrasesFile;
inline constexpr std::string_view jiebaHmmStartFile = "jieba_hmm_start.bin";
inline constexpr std::string_view jiebaHmmStartRemoteFile = jiebaHmmStartFile;
inline constexpr std::string_view jiebaHmmTransFile = "jieba_hmm_trans.bin";
inline constexpr std::string_view jiebaHmmTransRemoteFile = jiebaHmmTransFile;
inline constexpr std::string_view jiebaHmmEmitFile = "jieba_hmm_emit.bin";
inline constexpr std::string_view jiebaHmmEmitRemoteFile = jiebaHmmEmitFile;
inline constexpr std::string_view g2pwSubdir = "g2pw";
inline constexpr std::string_view g2pwRemoteSubdir = "ANE-zh/g2pw";
inline constexpr std::string_view g2pwModelBundle = "g2pw.mlmodelc";
inline constexpr std::string_view g2pwVocabFile = "vocab.txt";
inline constexpr std::string_view g2pwVocabRemoteFile = g2pwVocabFile;
inline constexpr std::string_view g2pwPolyphonicCharsFile = "POLYPHONIC_CHARS.txt";
inline constexpr std::string_view g2pwPolyphonicCharsRemoteFile = g2pwPolyphonicCharsFile;
inline constexpr std::string_view japaneseG2PRemoteSubdir = "ANE-ja/assets";
inline constexpr std::string_view japaneseSystemDictionaryFile = "sys.dic";
inline constexpr std::string_view japaneseUnknownDictionaryFile = "unk.dic";
inline constexpr std::string_view japaneseCharCategoryFile = "char.bin";
inline constexpr std::string_view japaneseConnectionMatrixFile = "matrix.bin";
inline constexpr std::string_view japaneseWordListFile = "ja_words.txt";
inline constexpr std::array<std::string_view, 5> japaneseG2PFiles = {
    japaneseSystemDictionaryFile, japaneseUnknownDictionaryFile, japaneseCharCategoryFile,
    japaneseConnectionMatrixFile, japaneseWordListFile};
inline constexpr std::string_view frenchLexiconCacheFile = "fr_lexicon_cache.json";
inline constexpr std::string_view spanishLexiconCacheFile = "es_lexicon_cache.json";

const std::vector<std::string>& englishVoices();
const std::vector<std::string>& mandarinVoices();
const std::vector<std::string>& japaneseVoices();
const std::vector<std::string>& spanishVoices();
const std::vector<std::string>& frenchVoices();
}  // namespace KokoroAneConstants

// The family's error; what() is the case's fixed English description.
class KokoroAneError : public zov::Error {
public:
    enum class Kind {
        modelNotLoaded,
        downloadFailed,
        vocabMissing,
        vocabParseFailed,
        voicePackMissing,
        voiceNotFound,
        invalidVoicePack,
        phonemeSequenceTooLong,
        inputProcessingFailed,
        acousticFramesExceedCap,
        predictionFailed,
        unexpectedOutputShape,
        nonFiniteModelOutput,
        audioConversionFailed,
    };

    static KokoroAneError modelNotLoaded(std::string name);
    static KokoroAneError downloadFailed(std::string detail);
    static KokoroAneError vocabMissing(const std::filesystem::path& url);
    static KokoroAneError vocabParseFailed(const std::filesystem::path& url, std::string detail);
    static KokoroAneError voicePackMissing(const std::filesystem::path& url);
    static KokoroAneError voiceNotFound(std::string voice, KokoroAneVariant variant, std::vector<std::string> available);
    static KokoroAneError invalidVoicePack(std::string detail);
    static KokoroAneError phonemeSequenceTooLong(std::int64_t count);
    static KokoroAneError inputProcessingFailed(std::string detail);
    // `durations`: the chunk's predicted durations, one per input id, when known.
    static KokoroAneError acousticFramesExceedCap(std::int64_t have, std::int64_t cap,
                                                  std::vector<std::int32_t> durations = {});
    // `underlying` is kept; its description is read now.
    static KokoroAneError predictionFailed(std::string stage, std::exception_ptr underlying);
    static KokoroAneError unexpectedOutputShape(std::string stage, std::string expected, std::string got);
    static KokoroAneError nonFiniteModelOutput(std::string stage, std::string output);
    static KokoroAneError audioConversionFailed(std::string detail);

    Kind kind() const { return kind_; }
    // The case's texts in payload order (name, detail, path, voice, stage, ...).
    const std::vector<std::string>& texts() const { return texts_; }
    // The first text of the payload ("" for cases without one).
    std::string text() const { return texts_.empty() ? std::string() : texts_.front(); }
    // The integers of the payload (count; have and cap).
    const std::vector<std::int64_t>& numbers() const { return numbers_; }
    std::optional<KokoroAneVariant> variant() const { return variant_; }
    const std::vector<std::string>& available() const { return available_; }
    std::exception_ptr underlying() const { return underlying_; }
    // acousticFramesExceedCap: the durations that passed the cap (empty when unknown).
    const std::vector<std::int32_t>& predictedDurations() const { return durations_; }
    std::string errorDescription() const { return what(); }

private:
    KokoroAneError(Kind kind, std::string description);
    Kind kind_;
    std::vector<std::string> texts_;
    std::vector<std::int64_t> numbers_;
    std::optional<KokoroAneVariant> variant_;
    std::vector<std::string> available_;
    std::exception_ptr underlying_;
    std::vector<std::int32_t> durations_;
};

}  // namespace zov::speech
