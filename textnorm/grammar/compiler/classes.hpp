// The classes beyond plain numbers: money, measures, times, dates, ordinals,
// fractions, ranges, math, telephone numbers, addresses, abbreviations,
// roman numerals, serials and versions.
#pragma once

#include <string>
#include <vector>

#include "builder.hpp"
#include "numbers.hpp"

namespace zov::textnorm::grammars {

// The numerals a reader accepts, as a small deterministic acceptor.
F numeralsOf(const F& reader);

struct ClassGrammars {
    std::vector<F> tokens;       // classify bodies, each inside one tokens block
    std::vector<F> paths;        // classify paths writing whole tokens blocks, one or several
    std::vector<F> verbalizers;  // verbalize bodies, inside the tokens block
};

// English keeps the money, measure, time, date, ordinal and range classes
// written for it; every language gets the rest from here.
ClassGrammars languageClasses(const std::string& code, const NumberReader& n);

}  // namespace zov::textnorm::grammars
