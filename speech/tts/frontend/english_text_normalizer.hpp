#pragma once
// English written text to the spoken form the phonemisers expect: roman list
// markers become number words, the grammar normaliser runs, and when it
// changes nothing a chain of numeric rewrites spells what it can.
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zov::speech {

// The grammar normaliser's C entry points, replaceable by tests.
struct GrammarNormalizerEngine {
    char* (*normalize)(const char* text, const char* language) = nullptr;
    void (*release)(char* result) = nullptr;
};

// The engine in use: Lexiform's unless a ScopedGrammarNormalizerEngine is alive.
GrammarNormalizerEngine currentGrammarNormalizerEngine();

class ScopedGrammarNormalizerEngine {
public:
    explicit ScopedGrammarNormalizerEngine(GrammarNormalizerEngine engine);
    ~ScopedGrammarNormalizerEngine();
    ScopedGrammarNormalizerEngine(const ScopedGrammarNormalizerEngine&) = delete;
    ScopedGrammarNormalizerEngine& operator=(const ScopedGrammarNormalizerEngine&) = delete;

private:
    GrammarNormalizerEngine previous_;
};

namespace EnglishTextNormalizer {
std::string normalizeForFrontend(std::string_view text);
// The numeric rewrites alone (what runs when the grammar changes nothing).
std::string spellNumericForms(std::string_view text);
}  // namespace EnglishTextNormalizer

namespace EnglishInitialisms {
// 2 to 5 characters, each an ASCII capital letter.
bool isCandidate(std::string_view token);
// Words always spelled by letter names: "AI", "US".
const std::set<std::string>& letterNameOverrides();
}  // namespace EnglishInitialisms

namespace NemoTextNormalizer {
enum class Language { english, mandarin, japanese, french, spanish, german, hindi };
std::optional<Language> languageFromRawValue(std::string_view code);
std::string_view rawValue(Language language);
// The grammar's output (even when equal to the input), or the input when it gives nothing.
std::string normalize(std::string_view text, Language language);
inline constexpr bool isAvailable = true;
}  // namespace NemoTextNormalizer

}  // namespace zov::speech
