#pragma once
// The polyphone model's BERT vocabulary ("vocab.txt", one token a line, id =
// line number) and the one-token-per-character encoding of a sentence.
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/error.hpp"

namespace zov::speech {

class MandarinBertTokenizer {
public:
    class LoadError : public zov::Error {
    public:
        enum class Kind { missingSpecialToken, emptyVocab };
        static LoadError missingSpecialToken(std::string token);
        static LoadError emptyVocab(const std::filesystem::path& file);
        Kind kind() const { return kind_; }
        // The token, or the file's path.
        const std::string& payload() const { return payload_; }

    private:
        LoadError(Kind kind, std::string payload, std::string description);
        Kind kind_;
        std::string payload_;
    };

    struct Encoded {
        std::vector<std::int32_t> inputIds;
        std::vector<std::int32_t> attentionMask;
        std::vector<std::int32_t> tokenTypeIds;
        std::vector<int> tokenPositionForChar;
        bool operator==(const Encoded&) const = default;
    };

    static constexpr int defaultMaxLength = 512;

    explicit MandarinBertTokenizer(std::unordered_map<std::string, std::int32_t> vocab);
    // A file that cannot be read as UTF-8 text fails with zov::Error.
    static MandarinBertTokenizer load(const std::filesystem::path& vocabURL);

    // [CLS], one id per character (the first maxLength - 2), [SEP], padding.
    // maxLength below 2 throws std::invalid_argument.
    Encoded encode(const std::vector<std::string>& chars, int maxLength) const;

    const std::unordered_map<std::string, std::int32_t>& vocab() const { return vocab_; }
    std::int32_t clsId() const { return clsId_; }
    std::int32_t sepId() const { return sepId_; }
    std::int32_t padId() const { return padId_; }
    std::int32_t unkId() const { return unkId_; }

private:
    std::unordered_map<std::string, std::int32_t> vocab_;
    std::int32_t clsId_ = 0, sepId_ = 0, padId_ = 0, unkId_ = 0;
};

}  // namespace zov::speech
