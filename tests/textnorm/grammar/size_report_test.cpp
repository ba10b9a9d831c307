// The grammar compiler's size report, kept beside the grammars it built:
// what each grammar, each rule and each word list holds, per language.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string& report() {
    static const std::string r = readFile(ZOV_BINARY_DIR "/textnorm/grammar/grammars/grammar_sizes.txt");
    return r;
}

// The rules classes.cpp builds, by name ("telephone", "spanishFeminine").
std::set<std::string> rulesBuilt() {
    const std::string src = readFile(ZOV_SOURCE_DIR "/textnorm/grammar/compiler/classes.cpp");
    std::set<std::string> names;
    const std::regex call(R"(\bb\.(\w+)\(\))");
    for (auto it = std::sregex_iterator(src.begin(), src.end(), call); it != std::sregex_iterator(); ++it) names.insert((*it)[1]);
    return names;
}

TEST(GrammarSizeReport, SaysWhatEveryGrammarHolds) {
    ASSERT_FALSE(report().empty()) << "no grammar_sizes.txt beside the grammars";
    const std::regex grammar(R"((\w\w) grammar (\w+\.fst): (\d+) states, (\d+) arcs)");
    const std::regex member(R"((\w\w) member (\w+\.fst): (\d+) bytes, (\d+) compressed)");
    std::set<std::string> grammars, members;
    std::istringstream lines(report());
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, grammar)) {
            EXPECT_GT(std::stoll(m[3]), 0) << line;
            grammars.insert(m[2]);
        } else if (std::regex_match(line, m, member)) {
            EXPECT_GT(std::stoll(m[4]), 0) << line;
            EXPECT_LT(std::stoll(m[4]), std::stoll(m[3])) << line;
            members.insert(m[2]);
        }
    }
    for (const std::string code : {"en", "de", "es", "fr", "hi", "ja", "zh"})
        for (const std::string stage : {"classify", "verbalize"}) {
            EXPECT_TRUE(grammars.count(code + "_" + stage + ".fst")) << code << " " << stage;
            EXPECT_TRUE(members.count(code + "_" + stage + ".fst")) << code << " " << stage;
        }
}

TEST(GrammarSizeReport, NamesEveryRuleAndWordList) {
    // Rules that only gather cue words for the one scan of cues before
    // numbers: their words are counted under that scan and as word lists.
    const std::set<std::string> gatherOnly{"postcodesByCues", "cjkSpans", "ratingsAfterWords", "januaryListsAfterWords",
                                        "verses", "pairChanges", "pictureShapes", "callingVerbNumbers"};
    std::map<std::string, std::set<std::string>> classes;  // rule -> languages naming it
    std::set<std::string> lists;
    const std::regex cls(R"((\w\w) class (\w+): (\d+) parts, classify (\d+) states (\d+) arcs, verbalize (\d+) states (\d+) arcs)");
    const std::regex list(R"((\w\w) word list ([^:]+): (\d+) words, read (\d+) times, (\d+) states, (\d+) arcs)");
    std::istringstream lines(report());
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, cls)) {
            EXPECT_GT(std::stoll(m[3]), 0) << line;
            EXPECT_GT(std::stoll(m[4]) + std::stoll(m[6]), 0) << line;
            classes[m[2]].insert(m[1]);
        } else if (std::regex_match(line, m, list)) {
            lists.insert(std::string(m[1]) + " " + std::string(m[2]));
            if (std::stoll(m[3]) > 0) {
                EXPECT_GT(std::stoll(m[5]), 0) << line;
            }
        }
    }
    for (const auto& rule : rulesBuilt()) {
        if (!gatherOnly.count(rule)) EXPECT_TRUE(classes.count(rule)) << "the report does not name " << rule;
    }
    EXPECT_TRUE(classes["spanishFeminine"] == std::set<std::string>{"es"});
    EXPECT_TRUE(classes["mandarinTwoBeforeCounters"] == std::set<std::string>{"zh"});
    for (const std::string l : {"es dictionary feminine nouns", "es dictionary masculine nouns", "es feminine_nouns", "de unit forms",
                                "fr currency names", "zh liang_counters"})
        EXPECT_TRUE(lists.count(l)) << l;
}

}  // namespace
