#pragma once
// English text to LuxTTS phonemes from a pronunciation lexicon and a few
// auxiliary tables (phrases, homographs, word sets, letter names), shipped in
// the "PexlaAudio_LuxTtsG2pResources.bundle" resource folder. Each lexicon
// word has up to seven context forms; the form is chosen from the words
// around it. Immutable once loaded: safe from any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace zov::speech {

namespace LuxTtsG2pResources {
inline constexpr const char* bundleName = "PexlaAudio_LuxTtsG2pResources.bundle";
// Beside the executable, else the installed data folder, else the build tree.
std::optional<std::filesystem::path> bundle();
}  // namespace LuxTtsG2pResources

class LuxTtsG2p {
public:
    struct Row {
        std::string mid;
        std::optional<std::string> final, unstr, vowel, pause, start, rvar;
    };
    struct PhraseEntry {
        std::optional<std::string> mid, midcap, final, vowel, start, startcap, rvar;
        bool atEndOnly = false;
    };
    struct RawToken {
        std::string text;
        std::int64_t start = 0, end = 0;  // Unicode scalar offsets, end exclusive
    };
    struct Word { std::string text; };
    struct Hyph { std::vector<std::string> parts; };
    struct Literal { std::string text; };
    using Item = std::variant<Word, Hyph, Literal>;

    // From the resource bundle; LuxTtsError::tokenizerFailed("bundled G2P resources missing") without it.
    LuxTtsG2p();
    // A raw-DEFLATE lexicon and the auxiliary JSON. File errors and JSON syntax
    // errors pass through; anything else malformed is tokenizerFailed.
    LuxTtsG2p(const std::filesystem::path& lexiconURL, const std::filesystem::path& auxURL);

    // Normalises, then phonemizes. Never fails.
    std::string phonemize(std::string_view text) const;
    std::string phonemizeNormalized(std::string_view text) const;
    const Row* lookup(std::string_view word) const;
    static std::vector<RawToken> rawTokens(std::string_view text);

    // One pronunciation a unit of the clause (empty for a unit that yields nothing).
    std::vector<std::string> phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                             const std::vector<bool>& breakBefore) const;
    std::string oovPron(std::string_view word) const;
    std::string spellLetters(std::string_view word) const;
    static std::string letterNameWithStress(std::string_view name, std::string_view mark);
    static std::vector<std::string> camelParts(std::string_view word);
    static std::string suffixS(std::string_view pronunciation);
    static std::optional<std::string> flagWord(std::string_view word);
    static std::optional<std::string> firstPhone(std::string_view pronunciation);

    std::size_t entryCount() const { return entries_.size(); }
    int maxPhraseLength() const { return maxPhraseLength_; }

private:
    struct Counters;
    bool isSpelledAllCaps(std::string_view word) const;
    std::string selectPhrase(const PhraseEntry& entry, const std::vector<std::string>& words, bool atEnd,
                             bool atStart, const std::optional<std::string>& nextFirstPhone, bool nextIsBreak) const;
    std::string selectHyph(const std::vector<std::string>& parts, bool atEnd, bool atStart,
                           const std::optional<std::string>& nextFirstPhone, bool nextIsBreak,
                           bool stressedAfter) const;
    std::string wordByWord(const std::vector<std::string>& words, bool atEnd) const;

    std::unordered_map<std::string, Row> entries_;
    std::unordered_map<std::string, PhraseEntry> phrases_;
    int maxPhraseLength_ = 1;
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> homographs_;
    std::unordered_set<std::string> verbf_, verbsf_, nounf_, pastf_, verbextend_, pauseWords_, allcapsWords_;
    std::unordered_map<std::string, std::string> letters_;
};

}  // namespace zov::speech
