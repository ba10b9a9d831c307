#pragma once
// Number words from python3-inflect, for comparison: one "number<TAB>words"
// line per number, commas and "and" left out.
#include <map>
#include <string>
#include <vector>

#include "tests/number_words_reference.hpp"

namespace zov::test {

// kind: "cardinal" or "ordinal". Empty when python3-inflect is missing.
inline std::map<long long, std::string> inflectWords(const std::vector<long long>& numbers, const std::string& kind) {
    std::string list;
    for (long long n : numbers) list += (list.empty() ? "" : ",") + std::to_string(n);
    const std::string script =
        "import inflect\n"
        "p = inflect.engine()\n"
        "for n in [" + list + "]:\n"
        "    w = p.ordinal(n) if '" + kind + "' == 'ordinal' else n\n"
        "    print('%d\\t%s' % (n, p.number_to_words(w, andword='').replace(',', '')))\n";
    return pythonNumberWords(script);
}

}  // namespace zov::test
