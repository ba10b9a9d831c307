#include "textnorm/grammar/grammar_normalizer.hpp"

namespace zov::textnorm {

bool isGrammarLanguage(std::string_view lang) {
  return lang == "en" || lang == "de" || lang == "es" || lang == "fr" || lang == "hi" ||
         lang == "ja" || lang == "zh";
}

std::optional<std::string> grammarNormalize(std::string_view text, std::string_view lang) {
  if (!isGrammarLanguage(lang) || text.empty() || text.find('\0') != std::string_view::npos)
    return std::nullopt;
  return std::string(text);
}

std::size_t grammarLoadCount(std::string_view) { return 0; }

}  // namespace zov::textnorm
