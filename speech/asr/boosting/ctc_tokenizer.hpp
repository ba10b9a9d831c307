#pragma once
// Byte-pair-encoding tokenizer read from "tokenizer.json", and the CTC
// tokenizer that wraps it for a CTC model folder.
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/error.hpp"

namespace zov::speech {

class BpeTokenizer {
public:
    class Error : public zov::Error {
    public:
        enum class Case { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };
        static Error fileNotFound(const std::filesystem::path& file);
        static Error invalidJSON(const std::string& text);
        static Error missingField(const std::string& field);
        static Error unsupportedTokenizerType(const std::string& type);
        Case kind() const { return kind_; }

    private:
        Error(Case k, const std::string& message) : zov::Error(message), kind_(k) {}
        Case kind_;
    };

    // Reads folder/"tokenizer.json"; throws Error (text that is not JSON or
    // nests too deep: invalidJSON) or the read error.
    static std::shared_ptr<const BpeTokenizer> load(const std::filesystem::path& folder);

    // addSpecialTokens has no effect: no special tokens are ever added.
    std::vector<int> encode(const std::string& text, bool addSpecialTokens = false,
                            bool prependWordBoundary = true) const;

    const std::unordered_map<std::string, int>& vocab() const { return vocab_; }
    const std::vector<std::pair<std::string, std::string>>& merges() const { return merges_; }
    const std::unordered_map<std::string, int>& addedTokens() const { return addedTokens_; }

private:
    std::unordered_map<std::string, int> vocab_;
    std::vector<std::pair<std::string, std::string>> merges_;
    std::unordered_map<std::string, int> addedTokens_;
    std::unordered_map<std::string, int> rankOfPair_;  // first (lowest) rank of each pair
};

class CtcTokenizer {
public:
    class Error : public zov::Error {
    public:
        enum class Case { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };
        static Error tokenizerNotFound(const std::filesystem::path& folder);
        static Error missingFile(const std::string& name, const std::filesystem::path& folder);
        static Error initializationFailed(const std::exception& underlying);
        static Error applicationSupportNotFound();
        Case kind() const { return kind_; }

    private:
        Error(Case k, const std::string& message) : zov::Error(message), kind_(k) {}
        Case kind_;
    };

    explicit CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpe) : bpeTokenizer_(std::move(bpe)) {}

    static std::shared_ptr<const CtcTokenizer> load();
    static std::shared_ptr<const CtcTokenizer> load(const std::filesystem::path& folder);
    // The default CTC model folder (ctc110m) under Application Support.
    static std::filesystem::path getCtcModelDirectory();

    std::vector<int> encode(const std::string& text) const { return bpeTokenizer_->encode(text, false, true); }
    std::vector<int> encodeWithoutBoundary(const std::string& text) const {
        return bpeTokenizer_->encode(text, false, false);
    }
    std::vector<std::vector<int>> encodeVariants(const std::string& text) const;

    const BpeTokenizer& bpeTokenizer() const { return *bpeTokenizer_; }

private:
    std::shared_ptr<const BpeTokenizer> bpeTokenizer_;
};

// "Library/Application Support" under the home folder; throws
// CtcTokenizer::Error::applicationSupportNotFound when there is no home.
std::filesystem::path applicationSupportDirectory();

}  // namespace zov::speech
