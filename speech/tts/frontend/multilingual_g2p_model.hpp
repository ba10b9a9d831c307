#pragma once
// Byte-level grapheme-to-phoneme model for nine languages: the UTF-8 bytes of
// a language tag and a word in, the UTF-8 bytes of its phonemes out. One live
// model per models folder (see `shared`); files load on first use.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/coreml/model.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

class MultilingualG2PLanguage {
public:
    enum Value {
        americanEnglish,
        britishEnglish,
        spanish,
        french,
        hindi,
        italian,
        japanese,
        brazilianPortuguese,
        mandarinChinese,
    };
    constexpr MultilingualG2PLanguage(Value v) : value_(v) {}  // NOLINT: implicit from the case
    constexpr operator Value() const { return value_; }        // NOLINT: switch over the cases

    static const std::array<MultilingualG2PLanguage, 9>& allCases();
    static std::optional<MultilingualG2PLanguage> fromRawValue(std::string_view code);
    // The first two characters of a voice name ("af_heart" -> americanEnglish), case-sensitive.
    static std::optional<MultilingualG2PLanguage> fromKokoroVoice(std::string_view voice);

    std::string_view charsiuCode() const;
    std::string_view rawValue() const { return charsiuCode(); }
    // "<" + code + ">: "
    std::string prefix() const;

private:
    Value value_;
};

class MultilingualG2PError : public zov::Error {
public:
    enum class Kind { modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };
    static MultilingualG2PError modelLoadFailed(const std::string& text);
    static MultilingualG2PError encoderPredictionFailed();
    static MultilingualG2PError decoderPredictionFailed();
    Kind kind() const { return kind_; }

private:
    MultilingualG2PError(Kind kind, const std::string& description) : zov::Error(description), kind_(kind) {}
    Kind kind_;
};

class MultilingualG2PModel {
public:
    static constexpr std::int32_t padTokenId = 0;
    static constexpr std::int32_t eosTokenId = 1;
    static constexpr std::int32_t byteOffset = 3;
    static constexpr int maxDecodeSteps = 128;

    explicit MultilingualG2PModel(std::optional<std::filesystem::path> directory = std::nullopt);

    static std::shared_ptr<MultilingualG2PModel> shared(const std::optional<std::filesystem::path>& directory);
    static std::shared_ptr<MultilingualG2PModel> shared() { return shared(std::nullopt); }

    const std::optional<std::filesystem::path>& modelsDirectory() const { return modelsDirectory_; }
    std::filesystem::path kokoroDirectory() const;
    void ensureModelsAvailable();
    // Phoneme tokens (user-perceived characters, spaces and tabs dropped), or none.
    std::optional<std::vector<std::string>> phonemize(std::string_view word, MultilingualG2PLanguage language);

private:
    void loadIfNeeded();

    std::mutex mutex_;
    AppLogger logger_{"com.pexlaaudio.tts", "MultilingualG2PModel"};
    const std::optional<std::filesystem::path> modelsDirectory_;
    platform::coreml::MLModel encoder_;
    platform::coreml::MLModel decoder_;
};

}  // namespace zov::speech
