// The sentence driver of the grammar path: classify, verbalize each token,
// join, clean up and match the input's punctuation spacing.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "textnorm/grammar/grammar_engine.hpp"
#include "textnorm/grammar/plain_characters.hpp"

namespace zov::textnorm {

// How a language says a unit per unit after an amount ("$18/hour", "450
// €/mois"): its word for "per", and the words some units take instead
// ("mes" -> "al"), and the units written short that are said in full there
// ("€/h" -> "pro Stunde").
struct PerUnit {
    std::string_view word;
    std::vector<std::pair<std::string_view, std::string_view>> before;
    // Units written short and what is said for them after "per" ("mo" ->
    // "month"); with `alone`, what is said for "per" and the unit together
    // ("$3/ea" -> "each").
    struct Short {
        std::string_view written, said;
        bool alone = false;
    };
    std::vector<Short> shorts;
    // The currency words after which a number is an amount too ("105
    // रुपये/लीटर"), and how each is said.
    std::vector<std::pair<std::string_view, std::string_view>> currencies;
    // Whether a space parts the word from the unit (not where words run on).
    bool spaced = true;
    // The periods a counted noun is per, glued by a slash ("30 Tage/Jahr").
    std::vector<std::string_view> periods = {};
    // What a slash alone between two prices, or between one amount in two
    // units, says ("£12/£10"); empty where it stays a slash.
    std::string_view orWord = {};
};

// How a language where words run on says a plus after a count ("10万+",
// "3年+の方", "1000+人"): `counters`, the words that may stand between the
// number and the plus; `afterCounter`, what the plus says after one of them
// ("以上"); `afterRound`, what it says right after a round number or its
// scale word ("多"; empty: only before the end of a phrase, as after a
// counter).
struct CountPlus {
    std::vector<std::string_view> counters;
    std::string_view afterCounter, afterRound;
};

// Never fails: text the classify grammar cannot analyse comes back unchanged.
// The grammars read the text's plain characters (`grouping`: how the
// language groups digits); what they leave unread keeps the writer's.
std::string normalize(std::string_view text, const Grammar& classify, const Grammar& verbalize,
                      const Grammar* post, std::string_view separator, DigitGrouping grouping = {},
                      const PerUnit* per = nullptr, const CountPlus* plus = nullptr);

// Brings the spacing around ASCII punctuation in `output` in line with `input`.
std::string post_process_punct(std::string_view input, std::string_view output);

}  // namespace zov::textnorm
