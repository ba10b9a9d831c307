#pragma once
// Number words from a Python reference library, for comparison: runs
// `script` with the system's python3 and reads its "number<TAB>words" lines.
// Empty when python3 or the library is missing.
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace zov::test {

inline std::map<long long, std::string> pythonNumberWords(const std::string& script) {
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
