#include "speech/tts/kokoro/frontends/kokoro_lexicon.hpp"

#include <gtest/gtest.h>

#include "speech/tts/kokoro/shared/kokoro_types.hpp"
#include "tests/speech/tts/frontend/test_files.hpp"

namespace zov::speech {
namespace {

TEST(KokoroAneLexicon, LoadsJoinsTokensAndLooksUpCaseSensitiveFirst) {
    test::ScratchFolder dir("kolex");
    const auto minimal = dir.write("fr_lexicon_cache.json", R"({"lower": {"bonjour": ["b", "ɔ̃", "ʒ", "u", "ʁ"]}})");
    const KokoroAneLexicon small(minimal);
    EXPECT_EQ(small.lower.at("bonjour"), "bɔ̃ʒuʁ");
    EXPECT_TRUE(small.caseSensitive.empty());
    EXPECT_TRUE(small.hAspireWords.empty());

    const auto full = dir.write("full.json", R"({"lower": {"paris": ["p", "a", "ʁ", "i", "s"], "rien": [], "Nice": ["n"]},
        "caseSensitive": {"Paris": ["p", "a", "ʁ", "i"], "Lyon": ["l", "j", "ɔ̃"]},
        "hAspire": ["haricot", "Haricot"], "other": 3})");
    const KokoroAneLexicon lex(full);
    const std::pair<const char*, std::optional<std::string>> rows[] = {
        {"Paris", "paʁi"}, {"PARIS", "paʁis"}, {"paris", "paʁis"}, {"Lyon", "ljɔ̃"}, {"lyon", std::nullopt},
        {"rien", ""},      {"Nice", std::nullopt}, {"nice", std::nullopt}, {"", std::nullopt}};
    for (const auto& [word, expected] : rows) EXPECT_EQ(lex.lookup(word), expected) << word;
    EXPECT_EQ(lex.hAspireWords, (std::set<std::string>{"haricot", "Haricot"}));
    EXPECT_FALSE(KokoroAneLexicon::empty().lookup("paris"));
}

TEST(KokoroAneLexicon, EveryFailureIsOneInputProcessingError) {
    test::ScratchFolder dir("kolex");
    const std::pair<const char*, const char*> files[] = {
        {"fr_lexicon_cache.json", R"({"caseSensitive": {"A": ["a"]}})"},
        {"not_json.json", "{lower:"},
        {"array.json", R"([{"lower": {}}])"},
        {"bad_entry.json", R"({"lower": {"a": "a"}})"},
        {"bad_token.json", R"({"lower": {"a": [1]}})"},
        {"bad_case.json", R"({"lower": {}, "caseSensitive": []})"},
        {"bad_h.json", R"({"lower": {}, "hAspire": [1]})"},
    };
    for (const auto& [name, content] : files) {
        const auto path = dir.write(name, content);
        try {
            KokoroAneLexicon lex(path);
            ADD_FAILURE() << name << " loaded";
        } catch (const KokoroAneError& e) {
            EXPECT_EQ(e.kind(), KokoroAneError::Kind::inputProcessingFailed);
            const std::string prefix = std::string("Failed to load lexicon cache ") + name + ": ";
            EXPECT_EQ(e.text().rfind(prefix, 0), 0u) << e.text();
            EXPECT_GT(e.text().size(), prefix.size());
        }
    }
    EXPECT_THROW(KokoroAneLexicon(dir.path() / "missing.json"), KokoroAneError);
}

}  // namespace
}  // namespace zov::speech
