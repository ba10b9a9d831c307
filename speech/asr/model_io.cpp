// Vocabulary files and bundle-or-package loading shared by the recognisers.
#include "speech/asr/model_io.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "speech/runtime/asr_error.hpp"

namespace zov::speech {

namespace fs = std::filesystem;

namespace {

// A key such as "12", "+3" or "-1", within 64 bits.
std::optional<std::int64_t> decimalKey(std::string_view key) {
    std::string_view digits = key;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    if (!key.empty() && key[0] == '+') key.remove_prefix(1);
    return parseInt(key);
}

}  // namespace

std::optional<VocabularyFile> parseVocabularyText(const std::string& jsonText) {
    const auto json = nlohmann::json::parse(jsonText, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    VocabularyFile out;
    if (json.is_array()) {
        out.isArray = true;
        std::int64_t id = 0;
        for (const auto& piece : json) {
            if (!piece.is_string()) return std::nullopt;
            out.vocabulary.emplace(id++, piece.get<std::string>());
        }
        return out;
    }
    if (!json.is_object()) return std::nullopt;
    for (const auto& [key, piece] : json.items())
        if (!piece.is_string()) return std::nullopt;
    for (const auto& [key, piece] : json.items())
        if (auto id = decimalKey(key)) out.vocabulary[*id] = piece.get<std::string>();
    return out;
}

std::optional<VocabularyFile> readVocabularyFile(const fs::path& path) { return parseVocabularyText(readFile(path)); }

std::optional<platform::coreml::MLModel> loadCompiledOrPackage(const fs::path& compiled,
                                                               const platform::coreml::MLModelConfiguration& config) {
    std::error_code ec;
    if (fs::exists(compiled, ec)) return platform::coreml::MLModel::load(compiled, config);
    fs::path package = compiled;
    package.replace_extension("mlpackage");
    if (fs::exists(package, ec)) return platform::coreml::MLModel::load(package, config);
    return std::nullopt;
}

platform::coreml::MLModel loadNamedModel(const fs::path& folder, const std::string& name,
                                         platform::coreml::MLComputeUnits computeUnits, const std::string& notFound) {
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    auto model = loadCompiledOrPackage(folder / (name + ".mlmodelc"), configuration);
    if (!model) throw ASRError::processingFailed(notFound + name);
    return *model;
}

platform::coreml::MLMultiArray requiredOutput(const platform::coreml::MLDictionaryFeatureProvider& outputs,
                                              const std::string& name, const std::string& missing) {
    auto array = outputs.multiArray(name);
    if (!array || !*array) throw ASRError::processingFailed(missing);
    return *array;
}

std::vector<float> leadingValues(const platform::coreml::MLMultiArray& array, std::int64_t count) {
    using platform::coreml::MLMultiArrayDataType;
    const std::int64_t n = std::max<std::int64_t>(0, std::min(count, array ? array.count() : 0));
    std::vector<float> out(static_cast<std::size_t>(n));
    if (n == 0) return out;
    if (array.isDense() && array.dataType() == MLMultiArrayDataType::float32) {
        const float* p = array.data<float>();
        std::copy(p, p + n, out.begin());
        return out;
    }
    for (std::int64_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(array.valueAtOffset(array.offsetOf(i)));
    return out;
}

platform::coreml::MLMultiArray int32Scalar(std::int32_t value) {
    platform::coreml::MLMultiArray a({1}, platform::coreml::MLMultiArrayDataType::int32);
    a.data<std::int32_t>()[0] = value;
    return a;
}

}  // namespace zov::speech
