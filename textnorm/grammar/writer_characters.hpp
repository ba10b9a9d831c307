// Where nothing was read, the output keeps the writer's own characters:
// the pieces of the grammar driver that carry them through a sentence.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "textnorm/grammar/plain_characters.hpp"

namespace zov::textnorm {

// A character of the writer's that the grammars read as a plain one and
// that comes out as that plain character: `at` is where in the spoken text.
struct Restore {
    std::size_t at;
    char plain;
    std::string_view writer;
    std::size_t source;  // where in the plain text
};

// The last character of a non-empty text.
char32_t lastChar(std::string_view s);

// The writer's characters of a token's spoken form: where the whole token
// comes out as written, each of its characters; where it was read, those of
// the stretches at its ends that come out as written ("l'A6" read "l'A
// six"). `lead` is where the written form begins in the spoken one. Spaces
// stay plain inside a token.
std::vector<Restore> writerCharacters(const PlainText& plain, std::size_t writtenAt, std::string_view written,
                                      std::string_view spoken, std::optional<std::size_t> lead);

// The text a sentence's spacing steps compare its output with: the plain
// characters that come out as they are (`shown`), the writer's elsewhere,
// so that a sign the grammars read is not looked for in the output. A
// quotation mark read as a word (the inch mark of "26\" wheels") or a
// spaced dash read as the range word is left out: the spacing steps pair
// the marks that remain.
std::string punctuationInput(const PlainText& plain, const std::vector<bool>& shown, const std::vector<std::size_t>& readSigns,
                             std::size_t b, std::size_t e);

// Puts the writer's characters back into a finished sentence, where each
// stood in `joined`, the sentence before its spacing steps, which change
// only spaces: the n-th plain character of its kind is the n-th still. A
// kind whose count the steps changed is left plain.
std::string restoreWriter(std::string spoken, const std::string& joined, const std::vector<Restore>& restores);

}  // namespace zov::textnorm
