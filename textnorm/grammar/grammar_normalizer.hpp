// Grammar path of Lexiform: written text to spoken text through the
// weighted finite-state grammars compiled into the library.
// This header is plain C++ (no OpenFst types) and is usable from C++20 code.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zov::textnorm {

// True for the seven accepted codes: "en", "de", "es", "fr", "hi", "ja", "zh"
// (exact bytes, case-sensitive).
bool isGrammarLanguage(std::string_view lang);

// Spoken form of `text` in language `lang`. nullopt when the language is not
// accepted or when the result holds a NUL byte. Empty or white-space-only
// text comes back as it is, and so does a text that the grammars cannot read
// in full.
// Safe to call from any number of threads; the first call for a language
// loads that language's grammars (once per process).
std::optional<std::string> grammarNormalize(std::string_view text, std::string_view lang);

// How many times the embedded member `name` (e.g. "en_classify.fst") has been
// loaded in this process: 0 before first use, 1 afterwards.
std::size_t grammarLoadCount(std::string_view name);

}  // namespace zov::textnorm
