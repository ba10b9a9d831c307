#pragma once
// Phoneme text to the LuxTTS text encoder's ids, read from "tokens.txt": one
// "token<TAB>id" a line, line feeds only, the pad token "_" required.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zov::speech {

class LuxTtsTokenizer {
public:
    // Throws LuxTtsError::tokenizerFailed; nothing is kept of a failed read.
    explicit LuxTtsTokenizer(const std::filesystem::path& tokensFileURL);

    // One lookup a Unicode scalar; unknown scalars are dropped with one
    // warning a call naming them all.
    std::vector<std::int64_t> tokenIds(std::string_view phonemes) const;
    // The ids of the known tokens, in order; unknown ones dropped silently.
    std::vector<std::int64_t> tokenIds(const std::vector<std::string>& tokens) const;

    const std::unordered_map<std::string, std::int64_t>& tokenToId() const { return tokenToId_; }
    std::int64_t padId() const { return padId_; }
    std::size_t vocabSize() const { return tokenToId_.size(); }

private:
    std::unordered_map<std::string, std::int64_t> tokenToId_;
    std::int64_t padId_ = 0;
};

}  // namespace zov::speech
