#pragma once
// A loader for Parakeet-style model sets (preprocessor, encoder with an
// optional int8/fp32 choice, decoder, optional joint, JSON vocabulary) kept
// in one hub repository. A caller's configuration type names the files:
//
//   struct MyFamily {
//       static constexpr int blankId = 1024;
//       static constexpr Repo::Case repo = Repo::parakeetV2;
//       static inline const std::string displayName = "My family", loggerCategory = "MyFamilyModels",
//           preprocessorFileName = "Preprocessor.mlmodelc", encoderFileName = "Encoder.mlmodelc",
//           decoderFileName = "Decoder.mlmodelc", vocabularyFileName = "vocab.json";
//       static inline const std::optional<std::string> jointFileName = "Joint.mlmodelc", fp32EncoderFileName{};
//       static constexpr bool supportsInt8Encoder = false;
//   };
#include <concepts>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/asr/config.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/repository.hpp"

namespace zov::speech {

template <class C>
concept ParakeetLanguageModelConfig = requires {
    { C::blankId } -> std::convertible_to<int>;
    { Repo(C::repo) };
    { C::displayName } -> std::convertible_to<std::string>;
    { C::loggerCategory } -> std::convertible_to<std::string>;
    { C::preprocessorFileName } -> std::convertible_to<std::string>;
    { C::encoderFileName } -> std::convertible_to<std::string>;
    { C::decoderFileName } -> std::convertible_to<std::string>;
    { C::vocabularyFileName } -> std::convertible_to<std::string>;
    { C::jointFileName } -> std::convertible_to<std::optional<std::string>>;
    { C::supportsInt8Encoder } -> std::convertible_to<bool>;
    { C::fp32EncoderFileName } -> std::convertible_to<std::optional<std::string>>;
};

// The configuration's values, read once.
struct ParakeetModelSetFiles {
    int blankId;
    Repo repo;
    std::string displayName;
    std::string loggerCategory;
    std::string preprocessor;
    std::string encoder;
    std::string decoder;
    std::string vocabulary;
    std::optional<std::string> joint;
    bool supportsInt8Encoder;
    std::optional<std::string> fp32Encoder;

    template <ParakeetLanguageModelConfig C>
    static ParakeetModelSetFiles of() {
        return {C::blankId,         Repo(C::repo),       C::displayName,        C::loggerCategory,
                C::preprocessorFileName, C::encoderFileName, C::decoderFileName, C::vocabularyFileName,
                C::jointFileName,   C::supportsInt8Encoder, C::fp32EncoderFileName};
    }
};

namespace parakeet_loader {

struct Loaded {
    platform::coreml::MLModel preprocessor, encoder, decoder;
    std::optional<platform::coreml::MLModel> joint;
    platform::coreml::MLModelConfiguration configuration;
    Vocabulary vocabulary;
};

platform::coreml::MLModelConfiguration defaultConfiguration();
Loaded load(const ParakeetModelSetFiles& files, const std::filesystem::path& folder, bool useInt8Encoder,
            const std::optional<platform::coreml::MLModelConfiguration>& configuration,
            const ProgressHandler& progressHandler, const CancellationToken& cancel);
std::filesystem::path download(const ParakeetModelSetFiles& files, const std::optional<std::filesystem::path>& to,
                               bool useInt8Encoder, bool downloadBothEncoders, bool force,
                               const ProgressHandler& progressHandler, const CancellationToken& cancel);
bool modelsExist(const ParakeetModelSetFiles& files, const std::filesystem::path& at);
Vocabulary loadVocabulary(const ParakeetModelSetFiles& files, const std::filesystem::path& folder);

}  // namespace parakeet_loader

template <ParakeetLanguageModelConfig C>
struct ParakeetLanguageModels {
    platform::coreml::MLModel preprocessor;
    platform::coreml::MLModel encoder;
    platform::coreml::MLModel decoder;
    std::optional<platform::coreml::MLModel> joint;
    platform::coreml::MLModelConfiguration configuration;
    Vocabulary vocabulary;
    int blankId = C::blankId;

    static ParakeetLanguageModels load(const std::filesystem::path& from, bool useInt8Encoder = true,
                                       const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt,
                                       const ProgressHandler& progressHandler = {},
                                       const CancellationToken& cancel = CancellationToken()) {
        auto l = parakeet_loader::load(ParakeetModelSetFiles::of<C>(), from, useInt8Encoder, configuration,
                                       progressHandler, cancel);
        return {std::move(l.preprocessor), std::move(l.encoder),       std::move(l.decoder), std::move(l.joint),
                l.configuration,           std::move(l.vocabulary), C::blankId};
    }
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                          bool useInt8Encoder = true, bool downloadBothEncoders = false,
                                          bool force = false, const ProgressHandler& progressHandler = {},
                                          const CancellationToken& cancel = CancellationToken()) {
        return parakeet_loader::download(ParakeetModelSetFiles::of<C>(), to, useInt8Encoder, downloadBothEncoders, force,
                                         progressHandler, cancel);
    }
    static ParakeetLanguageModels downloadAndLoad(
        const std::optional<std::filesystem::path>& to = std::nullopt, bool useInt8Encoder = true,
        const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt,
        const ProgressHandler& progressHandler = {}, const CancellationToken& cancel = CancellationToken()) {
        const auto folder = download(to, useInt8Encoder, false, false, progressHandler, cancel);
        return load(folder, useInt8Encoder, configuration, progressHandler, cancel);
    }
    static bool modelsExist(const std::filesystem::path& at) {
        return parakeet_loader::modelsExist(ParakeetModelSetFiles::of<C>(), at);
    }
    static platform::coreml::MLModelConfiguration defaultConfiguration() {
        return parakeet_loader::defaultConfiguration();
    }
    static std::filesystem::path defaultCacheDirectory();
};

}  // namespace zov::speech

#include "speech/runtime/model_configuration.hpp"

template <zov::speech::ParakeetLanguageModelConfig C>
std::filesystem::path zov::speech::ParakeetLanguageModels<C>::defaultCacheDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo(C::repo));
}
