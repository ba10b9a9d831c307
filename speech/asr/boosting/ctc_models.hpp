#pragma once
// The CTC acoustic models that vocabulary boosting scores audio with: a mel
// front end, an encoder with a CTC head and the token table "vocab.json".
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/coreml/model.hpp"
#include "speech/asr/boosting/custom_vocabulary.hpp"
#include "speech/runtime/repository.hpp"

namespace zov::speech {

class CtcModelVariant {
public:
    enum Case : int { ctc110m, ctc06b };
    constexpr CtcModelVariant(Case c) : case_(c) {}
    constexpr operator Case() const { return case_; }
    static std::optional<CtcModelVariant> fromRawValue(std::string_view raw);
    static const std::vector<CtcModelVariant>& allCases();
    std::string rawValue() const;
    std::string displayName() const;
    Repo repo() const;

private:
    Case case_;
};

struct CtcModels {
    platform::coreml::MLModel melSpectrogram;
    platform::coreml::MLModel encoder;
    platform::coreml::MLModelConfiguration configuration;
    std::map<int, std::string> vocabulary;
    CtcModelVariant variant = CtcModelVariant::ctc110m;

    static CtcModels downloadAndLoad(const std::optional<std::filesystem::path>& to, CtcModelVariant variant);
    // Makes sure both bundles are present and load; returns the folder.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to, CtcModelVariant variant,
                                          bool force);
    static CtcModels load(const std::filesystem::path& from, CtcModelVariant variant);
    static CtcModels loadDirect(const std::filesystem::path& from, CtcModelVariant variant);
    static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
    static bool modelsExist(const std::filesystem::path& at);
    static platform::coreml::MLModelConfiguration defaultConfiguration();
    static platform::coreml::MLModelConfiguration melSpectrogramConfiguration();

    // "vocab.json" of a folder: an object of decimal ids to texts. Throws
    // modelNotFound when missing and loadingFailed for any other shape.
    static std::map<int, std::string> loadVocabulary(const std::filesystem::path& folder);
};

struct CustomVocabularyContext::WithModels {
    CustomVocabularyContext vocab;
    CtcModels models;
};

}  // namespace zov::speech
