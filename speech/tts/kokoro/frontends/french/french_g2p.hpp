#pragma once
// French front end of the Kokoro synthesiser: the lexicon, the rule engine
// and a per-word model fallback whose answers are kept for the object's life.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "speech/tts/kokoro/frontends/kokoro_lexicon.hpp"

namespace zov::speech {

class FrenchG2P {
public:
    // A word's phonemes from the model, or nothing. Blocking; called without
    // the object's lock held, so it may take long. An exception aborts the call.
    using Fallback = std::function<std::optional<std::string>(const std::string& word)>;

    FrenchG2P(KokoroAneLexicon lexicon, Fallback fallback);

    // Never empty-checks: an empty result is the caller's to reject. Throws
    // whatever the fallback throws; answers cached before that stay cached.
    std::string phonemize(std::string_view text);

    const KokoroAneLexicon& lexicon() const { return lexicon_; }
    // The cached answer for a word ("" when the model had none), or nothing.
    std::optional<std::string> cachedAnswer(const std::string& word) const;

private:
    const KokoroAneLexicon lexicon_;
    const Fallback fallback_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::string> fallbackCache_;
};

}  // namespace zov::speech
