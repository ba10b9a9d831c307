#include "speech/tts/kokoro/frontends/french/french_g2p.hpp"

#include <vector>

#include "platform/text/text.hpp"
#include "speech/tts/kokoro/frontends/french/french_phonology.hpp"

namespace zov::speech {

namespace {

bool allLetters(const std::string& word) {
    for (const auto& c : text::graphemes(word)) {
        const auto first = text::firstCodePoint(c);
        if (!first || !text::isAlphabetic(*first)) return false;
    }
    return true;
}

}  // namespace

FrenchG2P::FrenchG2P(KokoroAneLexicon lexicon, Fallback fallback)
    : lexicon_(std::move(lexicon)), fallback_(std::move(fallback)) {}

std::optional<std::string> FrenchG2P::cachedAnswer(const std::string& word) const {
    std::lock_guard lock(mutex_);
    const auto it = fallbackCache_.find(word);
    if (it == fallbackCache_.end()) return std::nullopt;
    return it->second;
}

std::string FrenchG2P::phonemize(std::string_view text) {
    const FrenchPhonology::IsLexiconEntry isLexiconEntry = [this](const std::string& word) {
        return lexicon_.lookup(word).has_value();
    };

    // First pass: only learns which words the engine cannot pronounce.
    std::vector<std::string> unknown;
    FrenchPhonology::phonemize(text, isLexiconEntry, [&](const std::string& word) {
        auto known = FrenchPhonology::lookup(word, lexicon_);
        if (!known) unknown.push_back(word);
        return known;
    });

    for (const auto& word : unknown) {
        if (cachedAnswer(word)) continue;
        // Words with an apostrophe or hyphen are split by the engine and asked for piece by piece.
        if (!allLetters(word)) continue;
        auto answer = fallback_(word);  // outside the lock: other calls may run meanwhile
        std::lock_guard lock(mutex_);
        fallbackCache_[word] = answer.value_or("");
    }

    return FrenchPhonology::phonemize(text, isLexiconEntry, [&](const std::string& word) {
        if (auto known = FrenchPhonology::lookup(word, lexicon_)) return known;
        if (auto cached = cachedAnswer(word); cached && !cached->empty())
            return std::optional(FrenchPhonology::Pronunciation::ipa(std::move(*cached)));
        return std::optional<FrenchPhonology::Pronunciation>();
    });
}

}  // namespace zov::speech
