#include "tests/speech/tts/styletts2/fixtures.hpp"

#include "platform/text/text.hpp"
#include "speech/tts/styletts2/phonemizer.hpp"

namespace zov::test::styletts2 {

std::vector<std::string> espeakTokens(const std::string& word) {
    std::string ipa = espeakIpa("en-us", word);
    const std::pair<const char*, const char*> diphthongs[] = {
        {"eɪ", "A"}, {"aɪ", "I"}, {"oʊ", "O"}, {"aʊ", "W"}, {"ɔɪ", "Y"}};
    for (const auto& [from, to] : diphthongs)
        for (std::size_t at; (at = ipa.find(from)) != std::string::npos;) ipa.replace(at, std::string(from).size(), to);
    std::vector<std::string> tokens;
    const auto& table = speech::StyleTTS2TextCleaner::dictionary();
    for (const auto& c : text::graphemes(ipa))
        if (c != " " && (table.count(c) || c == "A" || c == "I" || c == "O" || c == "W" || c == "Y"))
            tokens.push_back(c);
    return tokens;
}

}  // namespace zov::test::styletts2
