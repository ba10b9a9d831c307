#pragma once
// The optional language hint of TDT recognition, the writing systems it
// implies, and the re-ranking of the joint network's top-K candidates by script.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/asr/config.hpp"

namespace zov::speech {

enum class Script { latin, cyrillic, greek };

class Language {
public:
    enum Case : int {
        english, spanish, french, german, italian, portuguese, romanian, dutch, danish, swedish,
        finnish, hungarian, estonian, latvian, lithuanian, maltese, polish, czech, slovak, slovenian,
        croatian, bosnian, russian, ukrainian, belarusian, bulgarian, serbian, greek,
    };
    constexpr Language(Case c) : case_(c) {}
    constexpr operator Case() const { return case_; }

    // Exactly the two-letter lower-case codes; anything else gives none.
    static std::optional<Language> fromRawValue(std::string_view code);
    static const std::vector<Language>& allCases();
    const std::string& rawValue() const;
    Script script() const;

private:
    Case case_;
};

struct TopKCandidate {
    int tokenId = 0;
    float probability = 0;
};

namespace TokenLanguageFilter {
// Every scalar of the text lies in the script's set (the empty text matches all).
bool matches(std::string_view text, Script script);
// The best-logit candidate whose piece (markers removed) is in the script,
// with its softmax share of the top-K logits.
std::optional<TopKCandidate> filterTopK(const std::vector<int>& topKIds, const std::vector<float>& topKLogits,
                                        const Vocabulary& vocabulary, Script preferredScript);
}  // namespace TokenLanguageFilter

// Removes every "▁".
std::string removingWordBoundaryMarkers(std::string_view piece);

}  // namespace zov::speech
