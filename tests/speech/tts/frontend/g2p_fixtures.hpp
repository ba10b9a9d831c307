#pragma once
// Models folders with the G2P stand-ins, and reference pronunciations from
// the CMU dictionary and espeak-ng.
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/coreml/executor.hpp"
#include "tests/plugins/g2p_stand_ins.hpp"
#include "tests/temp_folder.hpp"

namespace zov::test {

inline void registerG2PStandIns() {
    g2p::registerExecutors([](const std::string& key, platform::coreml::MLExecutorFactory factory) {
        platform::coreml::registerExecutor(key, "*", std::move(factory));
    });
}

// Words of the CMU dictionary (letters and apostrophes only), every `step`-th one.
inline std::vector<std::pair<std::string, std::vector<std::string>>> cmuSample(std::size_t step) {
    std::ifstream in("/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict");
    std::vector<std::pair<std::string, std::vector<std::string>>> words;
    std::string line;
    for (std::size_t i = 0; std::getline(in, line); ++i) {
        if (i % step != 0) continue;
        std::istringstream fields(line);
        std::string word, p;
        fields >> word;
        if (word.empty() || word.find_first_not_of("abcdefghijklmnopqrstuvwxyz'") != std::string::npos) continue;
        std::vector<std::string> phonemes;
        while (fields >> p) phonemes.push_back(p);
        words.emplace_back(word, phonemes);
    }
    return words;
}

// IPA of one word from espeak-ng, trimmed; empty when it fails.
inline std::string espeakIpa(const std::string& voice, const std::string& word) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        popen((test_support::espeakNg() + " -q --ipa -v " + voice + " '" + word + "' 2>/dev/null").c_str(), "r"), pclose);
    std::string out;
    std::array<char, 512> buf{};
    while (pipe && fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    while (!out.empty() && out.front() == ' ') out.erase(out.begin());
    return out;
}

}  // namespace zov::test
