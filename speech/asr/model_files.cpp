// Vocabulary files and bundle-or-package loading shared by the recognisers.
#include "speech/asr/model_files.hpp"

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"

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

}  // namespace zov::speech
