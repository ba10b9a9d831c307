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

// Texts that begin with a range of years written in ASCII digits, from
// 1000..2099, running upwards: a year, one of `joint`, then a year of the
// same decade or a later one, or the last two digits of one ("1990-1995",
// "1990-95", "1999-2001"; not "2000-1999"). Anything may follow. Only the
// decade is compared: a range holds the first year's digits across its
// joint, and the whole year would make the grammar many times larger.
F ascendingYears(const F& joint);

struct ClassGrammars {
    Parts tokens;       // classify bodies, each inside one tokens block
    Parts paths;        // classify paths writing whole tokens blocks, one or several
    Parts openings;     // such paths that only open the text
    Parts verbalizers;  // verbalize bodies, inside the tokens block
};

// English keeps the money, measure, time, date, ordinal and range classes
// written for it; every language gets the rest from here.
ClassGrammars languageClasses(const std::string& code, const NumberReader& n);

}  // namespace zov::textnorm::grammars
