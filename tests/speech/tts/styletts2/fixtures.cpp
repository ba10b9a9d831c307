#include "tests/speech/tts/styletts2/fixtures.hpp"

#include <array>
#include <cstdio>
#include <memory>

#include "platform/text/text.hpp"
#include "speech/tts/styletts2/phonemizer.hpp"
#include "tests/temp_folder.hpp"

namespace zov::test::styletts2 {

namespace {

// One line of IPA per input line.
std::vector<std::string> espeakLines(const std::vector<std::string>& words) {
    TempDir dir;
    {
        std::ofstream in(dir / "words.txt");
        for (const auto& w : words) in << w << ".\n";
    }
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        popen((test_support::espeakNg() + " -q --ipa -v en-us -f " + q(dir / "words.txt") + " 2>/dev/null").c_str(), "r"), pclose);
    std::vector<std::string> lines;
    std::array<char, 1024> buf{};
    while (pipe && fgets(buf.data(), buf.size(), pipe.get())) lines.push_back(text::trim(buf.data()));
    return lines;
}

}  // namespace

std::vector<std::vector<std::string>> espeakTokens(const std::vector<std::string>& words) {
    auto lines = espeakLines(words);
    EXPECT_EQ(lines.size(), words.size()) << "espeak-ng did not answer one line a word";
    lines.resize(words.size());
    const std::pair<const char*, const char*> diphthongs[] = {
        {"eɪ", "A"}, {"aɪ", "I"}, {"oʊ", "O"}, {"aʊ", "W"}, {"ɔɪ", "Y"}};
    const auto& table = speech::StyleTTS2TextCleaner::dictionary();
    std::vector<std::vector<std::string>> out;
    for (auto ipa : lines) {
        for (const auto& [from, to] : diphthongs)
            for (std::size_t at; (at = ipa.find(from)) != std::string::npos;) ipa.replace(at, std::string(from).size(), to);
        std::vector<std::string> tokens;
        for (const auto& c : text::graphemes(ipa))
            if (c != " " && table.count(c)) tokens.push_back(c);
        out.push_back(std::move(tokens));
    }
    return out;
}

}  // namespace zov::test::styletts2
