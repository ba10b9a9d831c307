#pragma once
// Reading the files of a recogniser's model set: the vocabulary (a JSON array
// of pieces, or an object keyed by decimal ids) and a model that is either a
// compiled bundle or a package compiled when loaded. Each family throws its
// own messages around these.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/coreml/model.hpp"
#include "speech/asr/config.hpp"

namespace zov::speech {

struct VocabularyFile {
    Vocabulary vocabulary;
    bool isArray = false;  // the file held an array (ids are the positions)
};

// Parses vocabulary JSON text; none when it is not JSON, or neither an array
// of texts nor an object of texts (object keys that are not decimal integers
// are skipped).
std::optional<VocabularyFile> parseVocabularyText(const std::string& jsonText);
// Reads and parses a vocabulary file; a read error is thrown as it is.
std::optional<VocabularyFile> readVocabularyFile(const std::filesystem::path& path);

// Loads `compiled` ("X.mlmodelc") when it exists, else the package beside it
// ("X.mlpackage", compiled into a temporary bundle that goes with the model);
// none when neither exists. Load errors pass through.
std::optional<platform::coreml::MLModel> loadCompiledOrPackage(const std::filesystem::path& compiled,
                                                               const platform::coreml::MLModelConfiguration& config);

}  // namespace zov::speech
