#pragma once
// The user's Mandarin word list: words with their readings as tone-digit
// pinyin ("zi4") or as literal phoneme strings ("@ㄗㄭ4"), checked when built.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/tts/kokoro/frontends/mandarin/pinyin_rules.hpp"

namespace zov::speech {

class MandarinCustomLexicon {
public:
    // One reading piece: a pinyin syllable, or phoneme text taken as it is.
    class Token {
    public:
        enum class Kind { syllable, bopomofo };
        static Token syllable(MandarinPinyinNormalizer::Syllable s) { return Token(Kind::syllable, std::move(s), {}); }
        static Token bopomofo(std::string text) { return Token(Kind::bopomofo, {}, std::move(text)); }
        Kind kind() const { return kind_; }
        const MandarinPinyinNormalizer::Syllable& syllableValue() const { return syllable_; }
        const std::string& bopomofoText() const { return text_; }
        bool operator==(const Token&) const = default;

    private:
        Token(Kind k, MandarinPinyinNormalizer::Syllable s, std::string t)
            : kind_(k), syllable_(std::move(s)), text_(std::move(t)) {}
        Kind kind_;
        MandarinPinyinNormalizer::Syllable syllable_;
        std::string text_;
    };

    struct Match {
        int length = 0;
        std::vector<Token> tokens;
        bool operator==(const Match&) const = default;
    };

    MandarinCustomLexicon() = default;
    // Stores the entries as they are.
    explicit MandarinCustomLexicon(std::map<std::string, std::vector<Token>> entries);
    // Checks every word and token; throws KokoroAneError::inputProcessingFailed.
    explicit MandarinCustomLexicon(const std::map<std::string, std::vector<std::string>>& entries);

    static const MandarinCustomLexicon& empty();
    // Throws KokoroAneError::inputProcessingFailed naming the line, word or token.
    static MandarinCustomLexicon parse(std::string_view text);
    // Reads the file whole; a read failure is zov::Error.
    static MandarinCustomLexicon load(const std::filesystem::path& from);

    MandarinCustomLexicon merged(const MandarinCustomLexicon& other) const;
    // The longest listed word starting at `from`.
    std::optional<Match> longestMatch(const std::vector<std::string>& chars, std::size_t from) const;

    const std::map<std::string, std::vector<Token>>& entries() const { return entries_; }
    int maxKeyCharCount() const { return maxKeyCharCount_; }
    std::size_t count() const { return entries_.size(); }
    bool isEmpty() const { return entries_.empty(); }
    bool operator==(const MandarinCustomLexicon&) const = default;

private:
    std::map<std::string, std::vector<Token>> entries_;
    int maxKeyCharCount_ = 0;
};

}  // namespace zov::speech
