#pragma once
// The polyphone model: for each polyphonic character of a sentence, one
// prediction over the catalogue's labels, restricted to the character's own
// readings. Serves one call at a time.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/coreml/model.hpp"
#include "speech/tts/kokoro/frontends/mandarin/bert_tokenizer.hpp"
#include "speech/tts/kokoro/frontends/mandarin/polyphone_catalog.hpp"

namespace zov::speech {

class MandarinG2pwModel {
public:
    class InferenceError : public zov::Error {
    public:
        enum class Kind { missingOutput, shapeMismatch, signatureMismatch };
        static InferenceError missingOutput(std::string name);
        static InferenceError shapeMismatch(std::string detail);
        static InferenceError signatureMismatch(std::string detail);
        Kind kind() const { return kind_; }
        const std::string& detail() const { return detail_; }

    private:
        InferenceError(Kind kind, std::string detail, std::string description);
        Kind kind_;
        std::string detail_;
    };

    // The tensors; every name but "probs" is an input, in this order.
    static const std::vector<std::string>& inputNames();

    // Checks the model's signature against the catalogue (throws
    // InferenceError::signatureMismatch); a declared "input_ids" length
    // replaces `maxLength`.
    MandarinG2pwModel(platform::coreml::MLModel model, MandarinBertTokenizer tokenizer, MandarinPolyphoneCatalog catalog,
                      int maxLength = MandarinBertTokenizer::defaultMaxLength);

    // The model of a g2pW folder as the model store builds it: "vocab.txt",
    // "POLYPHONIC_CHARS.txt" and "g2pw.mlmodelc" loaded for the CPU only,
    // sentence length 512 unless the model declares one. Throws the first error.
    static std::shared_ptr<MandarinG2pwModel> load(const std::filesystem::path& folder);

    // Position -> chosen label for the targets it can decide. Throws the first
    // tensor or prediction error; nothing partial is returned.
    std::map<int, std::string> disambiguate(const std::vector<std::string>& chars, const std::vector<int>& targets);

    static std::vector<float> phonemeMask(const std::vector<int>& candidates, std::size_t labelCount);
    // The declared sentence length, if any.
    static std::optional<int> validate(const platform::coreml::MLModel& model, std::size_t labelCount);

    int maxLength() const { return maxLength_; }
    const MandarinPolyphoneCatalog& catalog() const { return catalog_; }
    const MandarinBertTokenizer& tokenizer() const { return tokenizer_; }

private:
    std::vector<float> runOne(const std::map<std::string, platform::coreml::MLMultiArray>& sentence,
                              const std::vector<float>& mask, int charId, int targetPosition) const;

    std::mutex mutex_;
    platform::coreml::MLModel model_;
    MandarinBertTokenizer tokenizer_;
    MandarinPolyphoneCatalog catalog_;
    int maxLength_;
};

}  // namespace zov::speech
