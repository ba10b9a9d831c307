#pragma once
// Number words from python3-inflect, for comparison: one "number<TAB>words"
// line per number, commas and "and" left out.
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("/usr/bin/python3 -c \"" + script + "\" 2>/dev/null").c_str(), "r"), pclose);
    std::map<long long, std::string> words;
    if (!pipe) return words;
    std::array<char, 1024> buf{};
    while (fgets(buf.data(), buf.size(), pipe.get())) {
        std::string line(buf.data());
        if (!line.empty() && line.back() == '\n') line.pop_back();
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        words[std::stoll(line.substr(0, tab))] = line.substr(tab + 1);
    }
    return words;
}

}  // namespace zov::test
