// Eight words, every one in the lexicon (so no G2P model is asked), and `kb`
// KB of text made of them with a sentence end every twelve words.
#pragma once

#include "speech/tts/frontend/lexicon_asset_cache.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace zov::bench {

struct LexiconText {
    speech::LexiconTable lexicon;
    std::string text;
};

inline LexiconText lexiconText(std::size_t kb) {
    const std::vector<std::string> words = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog"};
    LexiconText made;
    for (const auto& w : words) made.lexicon[w] = {"ð", "ə", "k", "w", "ˈɪ", "k"};
    for (std::size_t i = 0; made.text.size() < kb * 1024; ++i)
        made.text += words[i % words.size()] + (i % 12 == 11 ? ". " : " ");
    return made;
}

}  // namespace zov::bench
