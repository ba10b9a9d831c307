#include "speech/tts/frontend/lexicon_asset_cache.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/log/log.hpp"
#include "speech/tts/frontend/tts_shared.hpp"
#include "tests/speech/tts/frontend/test_files.hpp"

namespace zov::speech {
namespace {

using test::ScratchFolder;
namespace log = platform::log;

std::string processingText(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const TTSError& e) {
        EXPECT_EQ(e.kind(), TTSError::Kind::processingFailed);
        return e.what();
    }
    return "(no error)";
}

TEST(LexiconAssetCache, KeepsOnlyWordsTheModelCanReadWholeAndLogsTheCount) {
    ScratchFolder dir;
    dir.write("us_lexicon_cache.json", R"({"lower": {"hello": ["h", "ə", "l", "oʊ"], "café": ["k", "æ", "ˈ", "f", "eɪ"],
        "zzz": ["X"], "none": [], "butter": ["b", "ˈ", "ʌ", "ɾ", "ɚ"]},
        "caseSensitive": {"NASA": ["n", "X", "s", "ə"], "Ohio": ["oʊ", "h", "ˈ", "aɪ", "oʊ"]}, "extra": 1})");
    auto sink = std::make_shared<log::RecordingSink>();
    log::ScopedSink scoped(sink);
    LexiconAssetCache cache;
    EXPECT_TRUE(cache.lexicons().word.empty());
    const std::set<std::string> allowed{"h", "l", "oʊ", "n", "s", "ə", "k", "æ", "ˈ", "f", "b", "ʌ", "ɚ", "aɪ"};
    cache.ensureLoaded(dir.path(), allowed, LexiconAssetCache::englishFileName(false));
    auto lex = cache.lexicons();
    // "café" lacks "eɪ", "NASA" lacks "X": dropped whole, not cut down to "kæˈf" and "nsə".
    EXPECT_EQ(lex.word, (LexiconTable{{"hello", {"h", "ə", "l", "oʊ"}}}));
    EXPECT_EQ(lex.caseSensitive, (LexiconTable{{"Ohio", {"oʊ", "h", "ˈ", "aɪ", "oʊ"}}}));
    EXPECT_TRUE(cache.isLoaded());
    const auto lines = sink->matching("Loaded lexicon cache: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Loaded lexicon cache: 1 entries");
    EXPECT_EQ(lines[0].category, "LexiconAssetCache");

    // A flap that the synthesiser rewrites as "T" is readable when "T" is; the word keeps its own tokens.
    std::set<std::string> withT = allowed;
    withT.insert("T");
    for (const auto& [given, kept] : std::vector<std::pair<std::set<std::string>, bool>>{{allowed, false}, {withT, true}}) {
        LexiconAssetCache flaps;
        flaps.ensureLoaded(dir.path(), given, "us_lexicon_cache.json", {{"ɾ", "T"}});
        ASSERT_EQ(flaps.lexicons().word.contains("butter"), kept);
        if (kept) EXPECT_EQ(flaps.lexicons().word.at("butter"), (std::vector<std::string>{"b", "ˈ", "ʌ", "ɾ", "ɚ"}));
    }

    // Loaded with a non-empty case-sensitive table: later calls return at once.
    cache.ensureLoaded(dir.path() / "elsewhere", {}, "missing.json");
    EXPECT_EQ(cache.lexicons().word.size(), 1u);
}

TEST(LexiconAssetCache, FailuresGiveTheirTextsAndLeaveTheirStates) {
    ScratchFolder dir;
    dir.write("good.json", R"({"lower": {"a": ["x"]}, "caseSensitive": {"B": ["x"]}})");
    dir.write("no_case.json", R"({"lower": {"a": ["x"]}})");
    dir.write("not_json.json", "{lower:");
    dir.write("bad_shape.json", R"({"lower": {"a": "x"}, "caseSensitive": {}})");
    dir.write("empty_lower.json", R"({"lower": {}, "caseSensitive": {"B": ["x"]}})");
    dir.write("none_allowed.json", R"({"lower": {"a": ["y"]}, "caseSensitive": {}})");
    dir.write("root_array.json", R"([{"lower": {}}])");
    dir.write("lower_array.json", R"({"lower": ["x"], "caseSensitive": {}})");
    dir.write("number_token.json", R"({"lower": {"a": ["x", 7]}, "caseSensitive": {}})");
    dir.write("nested_other.json", R"({"meta": {"v": [1, {"w": [[]]}]}, "lower": {"a": ["x"], "a": ["x", "x"]}, "caseSensitive": {"B": []}, "z": null})");
    struct Case {
        const char* file;
        std::string text;
        bool loadedAfter;  // starting from a loaded cache whose case-sensitive table is empty
        std::size_t wordsAfter = 1;
    };
    const Case cases[] = {
        {"absent.json", "Processing failed: Missing lexicon cache (expected absent.json)", true},
        {"no_case.json", "Processing failed: Failed to load lexicon cache: The data is missing the member \"caseSensitive\".", false, 0},
        {"not_json.json", "Processing failed: Failed to load lexicon cache: The data isn't valid JSON.", false, 0},
        {"bad_shape.json", "Processing failed: Failed to load lexicon cache: The entry \"a\" of \"lower\" is not an array of texts.", false, 0},
        {"empty_lower.json", "Processing failed: empty_lower.json had no entries within the allowed token set", true},
        // Words none of which the model can read: loaded, empty, and every word goes to the word model.
        {"none_allowed.json", "(no error)", true, 0},
        {"root_array.json", "Processing failed: Failed to load lexicon cache: The data is not a JSON object.", false, 0},
        {"lower_array.json", "Processing failed: Failed to load lexicon cache: The member \"lower\" is not an object.", false, 0},
        {"number_token.json", "Processing failed: Failed to load lexicon cache: The entry \"a\" of \"lower\" is not an array of texts.", false, 0},
    };
    for (const Case& c : cases) {
        dir.write("start.json", R"({"lower": {"a": ["x"]}, "caseSensitive": {}})");
        LexiconAssetCache cache;
        cache.ensureLoaded(dir.path(), {"x"}, "start.json");
        EXPECT_EQ(processingText([&] { cache.ensureLoaded(dir.path(), {"x"}, c.file); }), c.text) << c.file;
        EXPECT_EQ(cache.isLoaded(), c.loadedAfter) << c.file;
        EXPECT_EQ(cache.lexicons().word.size(), c.wordsAfter) << c.file;
    }
    // Other members are passed over whatever they hold; a repeated word keeps its last entry.
    {
        LexiconAssetCache cache;
        cache.ensureLoaded(dir.path(), {"x"}, "nested_other.json");
        EXPECT_EQ(cache.lexicons().word, (LexiconTable{{"a", {"x", "x"}}}));
        EXPECT_TRUE(cache.lexicons().caseSensitive.empty());
    }
    // An empty case-sensitive table makes every call read again: another file loads.
    LexiconAssetCache cache;
    cache.ensureLoaded(dir.path(), {"x"}, "start.json");
    cache.ensureLoaded(dir.path(), {"x"}, "good.json");
    EXPECT_EQ(cache.lexicons().caseSensitive.size(), 1u);
    EXPECT_EQ(LexiconAssetCache::englishFileName(true), "gb_lexicon_cache.json");
}

// The CMU pronouncing dictionary as a lexicon file, with a model lacking a few phonemes.
TEST(LexiconAssetCache, LoadsTheCmuDictionaryFilteredToAModelsPhonemes) {
    std::ifstream in("/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict");
    if (!in) GTEST_SKIP() << "pocketsphinx-en-us is not installed";
    nlohmann::json lower = nlohmann::json::object(), caseSensitive = nlohmann::json::object();
    std::set<std::string> phonemes;
    std::string line;
    std::size_t words = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string word, p;
        fields >> word;
        if (word.empty() || word.find('(') != std::string::npos) continue;
        std::vector<std::string> tokens;
        while (fields >> p) {
            tokens.push_back(p);
            phonemes.insert(p);
        }
        lower[word] = tokens;
        ++words;
        if (words % 1000 == 0) caseSensitive[std::string(1, static_cast<char>(std::toupper(word[0]))) + word.substr(1)] = tokens;
    }
    ASSERT_GT(words, 120000u);
    std::size_t readable = 0;  // words without OY, UW or ZH
    for (const auto& [word, tokens] : lower.items())
        readable += std::none_of(tokens.begin(), tokens.end(), [](const auto& t) { return t == "OY" || t == "UW" || t == "ZH"; });
    ScratchFolder dir;
    dir.write("us_lexicon_cache.json", nlohmann::json{{"lower", lower}, {"caseSensitive", caseSensitive}}.dump());
    std::set<std::string> allowed = phonemes;
    for (const char* missing : {"OY", "UW", "ZH"}) allowed.erase(missing);

    LexiconAssetCache cache;
    cache.ensureLoaded(dir.path(), allowed, "us_lexicon_cache.json");
    const auto lex = cache.lexicons();
    EXPECT_FALSE(lex.word.contains("oy"));   // OY only
    EXPECT_FALSE(lex.word.contains("ooh"));  // UW only
    EXPECT_FALSE(lex.word.contains("boy"));  // B OY: never "B" alone
    EXPECT_FALSE(lex.word.contains("measure"));
    EXPECT_EQ(lex.word.at("owe"), std::vector<std::string>{"OW"});
    EXPECT_EQ(lex.word.size(), readable);
    EXPECT_FALSE(lex.caseSensitive.empty());
    for (const auto& [word, tokens] : lex.word) {
        ASSERT_FALSE(tokens.empty()) << word;
        for (const auto& t : tokens) ASSERT_TRUE(allowed.contains(t)) << word;
    }
}

}  // namespace
}  // namespace zov::speech
