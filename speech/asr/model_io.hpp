#pragma once
// Reading a recogniser's model set and its outputs: the vocabulary (a JSON
// array of pieces, or an object keyed by decimal ids), a model that is either
// a compiled bundle or a package compiled when loaded, and values of output
// arrays. Each family throws its own messages around these.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/coreml/features.hpp"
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

// `folder`/`name` + ".mlmodelc" (or its package) with the compute units;
// ASRError::processingFailed(notFound + name) when neither exists.
platform::coreml::MLModel loadNamedModel(const std::filesystem::path& folder, const std::string& name,
                                         platform::coreml::MLComputeUnits computeUnits, const std::string& notFound);

// The named multi-array output; ASRError::processingFailed(missing) when the
// output is absent or not a multi-array.
platform::coreml::MLMultiArray requiredOutput(const platform::coreml::MLDictionaryFeatureProvider& outputs,
                                              const std::string& name, const std::string& missing);

// The first `count` values of an array in logical (row-major) order, read
// through its strides as floats. Callers check count() first.
std::vector<float> leadingValues(const platform::coreml::MLMultiArray& array, std::int64_t count);

// A one-element Int32 array of shape [1].
platform::coreml::MLMultiArray int32Scalar(std::int32_t value);

}  // namespace zov::speech
