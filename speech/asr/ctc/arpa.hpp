#pragma once
// A unigram and bigram back-off language model read from an ARPA text file
// (log10 values in the file, natural logarithms in memory).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/base/error.hpp"

namespace zov::speech {

class ARPAError : public zov::Error {
public:
    enum class Case { cannotOpen };
    static ARPAError cannotOpen(const std::string& path) {
        return ARPAError(Case::cannotOpen, path, "Cannot open ARPA file: " + path);
    }
    Case kind() const { return kind_; }
    const std::string& path() const { return path_; }

private:
    ARPAError(Case kind, std::string path, const std::string& message)
        : zov::Error(message), kind_(kind), path_(std::move(path)) {}
    Case kind_;
    std::string path_;
};

struct ARPALanguageModel {
    struct Entry {
        float logProb = 0;  // natural log probability
        float backoff = 0;  // natural log back-off weight; 0 when the file gives none
        bool operator==(const Entry&) const = default;
    };

    static constexpr float log10ToNat = 2.3025851f;
    static constexpr float unkLogProb = -23.026f;

    std::unordered_map<std::string, Entry> unigrams;
    std::unordered_map<std::string, std::unordered_map<std::string, Entry>> bigrams;

    // Throws ARPAError::cannotOpen when the file cannot be opened for reading.
    static ARPALanguageModel load(const std::filesystem::path& from);

    // Natural log probability of `word` after `prev`: the stored bigram, else
    // the back-off of `prev` plus the word's unigram (or the unknown-word value).
    float score(std::string_view word, const std::optional<std::string>& prev = std::nullopt) const;
};

}  // namespace zov::speech
