#pragma once
// Tivra text normaliser: any user text to plain, speakable English for the
// PocketTTS Tivra pack, prompt shaping, and packing into sentence chunks
// under a token budget.
#include <string>
#include <string_view>
#include <vector>

namespace zov::speech {

struct TivraTextPrompt {
    std::string text;
    int framesAfterEos = 3;
    bool operator==(const TivraTextPrompt&) const = default;
};

namespace TivraTextNormalizer {

// Character pass, word pass, then closing quotes stripped. Never fails.
std::string normalize(std::string_view text);
TivraTextPrompt prepareTextPrompt(std::string_view text);

// The first stage alone: words separated by single spaces.
std::u32string characterPass(std::u32string_view input);
std::string power(std::string_view exponent);
std::string stripClosingQuote(std::string text);

}  // namespace TivraTextNormalizer

// A caller's subword tokenizer; both operations may throw.
class TivraChunkTokenizer {
public:
    virtual ~TivraChunkTokenizer() = default;
    virtual std::vector<int> encode(const std::string& text) = 0;
    virtual std::string decode(const std::vector<int>& ids) = 0;
};

namespace TivraTextChunker {

inline constexpr int maxTokensPerChunk = 50;

// splitIntoBestSentences of the normalised text.
std::vector<std::string> chunk(std::string_view text, TivraChunkTokenizer& tokenizer, int maxTokens);
// Whole sentences packed greedily; a sentence over the budget is a chunk of its own.
std::vector<std::string> splitIntoBestSentences(std::string_view text, TivraChunkTokenizer& tokenizer, int maxTokens);

}  // namespace TivraTextChunker

}  // namespace zov::speech
