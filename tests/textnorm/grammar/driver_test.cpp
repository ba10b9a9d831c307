// Tag syntax, serialisations, punctuation respacing and the driver over
// small hand-made grammars.
#include <gtest/gtest.h>

#include <set>

#include "fst_tools.hpp"
#include "textnorm/grammar/grammar_driver.hpp"
#include "textnorm/grammar/tag_keys.hpp"
#include "textnorm/grammar/tag_parser.hpp"

namespace zov::textnorm {
namespace {

using namespace test;

// A compact picture of parsed fields: key=text, key{...}, key!.
std::string show(const std::vector<Field>& fields) {
    std::string s;
    for (const auto& f : fields) {
        if (!s.empty()) s += ' ';
        switch (f.value.kind) {
            case Val::Kind::text: s += f.key + "=" + f.value.text; break;
            case Val::Kind::flag: s += f.key + "!"; break;
            case Val::Kind::block: s += f.key + "{" + show(f.value.block) + "}"; break;
        }
    }
    return s;
}

TEST(TagParser, ReadsTheTagSyntax) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"(tokens { name: "hello" } tokens { cardinal { integer: "23" } })", "tokens{name=hello} tokens{cardinal{integer=23}}"},
        {R"(tokens { money { integer_part: "5" currency_maj: "$" preserve_order: true } })",
         "tokens{money{integer_part=5 currency_maj=$ preserve_order!}}"},
        {R"(a:"x" b :  "y z")", "a=x b=y z"},
        // An inner quote not followed by a space belongs to the text.
        {R"(name: "say "hi"now" next: "x")", R"(name=say "hi"now next=x)"},
        {R"(name: """ b: "c")", R"(name=" b=c)"},
        {R"(name: "unterminated)", "name=unterminated"},
        {R"(name: bare" x: "y")", R"(name=bare x=y)"},
        {"preserve_order:true x: \"y\"", "preserve_order! x=y"},
        // A key without value or brace reads an empty block.
        {"tokens", "tokens{}"},
        {"tokens { name: \"a\"", "tokens{name=a}"},
        // White space beyond ASCII separates too; a broken sequence in a
        // value becomes U+FFFD, and ends no value.
        {"a:\u00A0\"x\" \u3000b\u2028{ c: \"\xC3\" }", "a=x b{c=\uFFFD}"},
        {"name: \"\xE2\x82\" next: \"\xF0\x9F\x98\x80\"", "name=\uFFFD next=\U0001F600"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        TagParser parser(input);
        EXPECT_EQ(show(parser.fields()), expected) << input;
        EXPECT_TRUE(parser.atEnd()) << input;
    }
}

// Classify writes each key short (`T{N"a" }`): the parser reads the
// same fields, with their full keys, as from the syntax in full.
TEST(TagParser, ReadsShortKeysAsTheirFullKeys) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"(T{N"hello" }T{C{I"23" }})", R"(tokens { name: "hello" } tokens { cardinal { integer: "23" } })"},
        {R"(T{C{Ng"true" I"5" }})", R"(tokens { cardinal { negative: "true" integer: "5" } })"},
        // The flag in short takes no value: a key may follow it at once.
        {R"(T{M{P J"5" Q"$" }})", R"(tokens { money { preserve_order: true integer_part: "5" currency_maj: "$" } })"},
        {R"(T{A{B"3" O"5" P }})", R"(tokens { date { day: "3" month: "5" preserve_order: true } })"},
        {R"(T{N"say "hi"now" })", R"(tokens { name: "say "hi"now" })"},
        // Short and full mixed, and keys that have no short spelling.
        {R"(tokens { N"a" } T{other"b" Zz"c" })", R"(tokens { name: "a" } tokens { other: "b" Zz: "c" })"},
    };
    for (const auto& [brief, full] : cases) {
        TagParser shortParser(brief), fullParser(full);
        const auto fromShort = shortParser.fields(), fromFull = fullParser.fields();
        EXPECT_EQ(show(fromShort), show(fromFull)) << brief;
        EXPECT_TRUE(shortParser.atEnd()) << brief;
        EXPECT_EQ(permute(fromShort), permute(fromFull)) << brief;
    }
}

// Each short spelling stands for one key and is none: the parser could
// not tell them apart otherwise.
TEST(TagParser, EachShortKeyStandsForOneKey) {
    std::set<std::string_view> briefs;
    for (const TagKey& k : kTagKeys) {
        EXPECT_TRUE(briefs.insert(k.brief).second) << k.brief;
        EXPECT_TRUE(k.brief[0] >= 'A' && k.brief[0] <= 'Z') << k.brief;
        EXPECT_EQ(k.full.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos) << k.full;
        EXPECT_EQ(fullTagKey(briefTagKey(k.full)), k.full);
    }
}

TEST(TagParser, StopsAtWhatItCannotRead) {
    TagParser stray(R"(tokens { name: "a" } } tokens { name: "b" })");
    EXPECT_EQ(show(stray.fields()), "tokens{name=a}");
    EXPECT_FALSE(stray.atEnd());
    TagParser junk(R"(tokens { name: "a" } ##)");
    junk.fields();
    EXPECT_FALSE(junk.atEnd());
}

TEST(Serialisation, MatchesTheSpacingTheVerbalizersRead) {
    const auto fields = TagParser(R"(tokens { cardinal { integer: "23" } })").fields();
    EXPECT_EQ(permute(fields), std::vector<std::string>{" tokens {  cardinal { integer: \"23\"  }  } "});
    const auto flagged = TagParser(R"(m { a: "1" preserve_order: true })").fields();
    EXPECT_EQ(permute(flagged), std::vector<std::string>{" m { a: \"1\" preserve_order: true  } "});
}

TEST(Serialisation, PreserveOrderKeepsOneOrderElseEveryOrderOwnFirst) {
    const auto block = TagParser(R"(a: "1" b: "2" c: "3")").fields();
    EXPECT_EQ(permute(block), (std::vector<std::string>{
                                  R"(a: "1" b: "2" c: "3" )", R"(a: "1" c: "3" b: "2" )", R"(b: "2" a: "1" c: "3" )",
                                  R"(b: "2" c: "3" a: "1" )", R"(c: "3" a: "1" b: "2" )", R"(c: "3" b: "2" a: "1" )"}));
    const auto kept = TagParser(R"(b: "2" a: "1" preserve_order: true)").fields();
    EXPECT_EQ(permute(kept), std::vector<std::string>{R"(b: "2" a: "1" preserve_order: true )"});
    // Nested blocks multiply: outer orderings outside, inner serialisations inside.
    const auto nested = TagParser(R"(x { p: "1" q: "2" } y: "3")").fields();
    EXPECT_EQ(permute(nested).size(), 4u);
    EXPECT_EQ(permute(nested)[1], R"( x { q: "2" p: "1"  } y: "3" )");
    EXPECT_EQ(perms(std::vector<int>{1, 2, 3}),
              (std::vector<std::vector<int>>{{1, 2, 3}, {1, 3, 2}, {2, 1, 3}, {2, 3, 1}, {3, 1, 2}, {3, 2, 1}}));
}

TEST(PostProcessPunct, MatchesTheInputSpacing) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"(hello)", "( hello )", "(hello)"},
        {"U.S. forces", "U. S. forces", "U.S. forces"},
        {"a - b", "a-b", "a - b"},
        {"5-10", "five - ten", "five-ten"},
        {"say \"hi\" now", "say \" hi \" now", "say \"hi\" now"},
        {"``quoted''", "\" quoted ''", "\"quoted''"},
        {"no marks", "no  marks", "no  marks"},
        // A line break or tab beside a mark is a space too.
        {"now!\nthen (a)\tb", "now! then ( a ) b", "now! then (a) b"},
        // Mark counts differ: only matches with a matching neighbour change.
        {"a (b) c (", "a ( b ) c", "a (b) c"},
        {"ö (ü) é (", "ö ( ü ) é", "ö (ü) é"},
        {"naïve-ö ,x", "naïve - ö , x", "naïve-ö ,x"},
        {"ü-a -", "ü- a", "ü-a"},
    };
    for (const auto& [input, output, expected] : cases)
        EXPECT_EQ(post_process_punct(input, output), expected) << input << " | " << output;
}

// Classify: each of `pairs` maps a whole input to a tagged output.
Grammar grammarOf(const std::vector<std::tuple<std::string, std::string, float>>& pairs, const std::string& name) {
    return load_gz(gzipBytes(readBytes(compileFst(pathsText(pairs), name))));
}

TEST(GrammarDriver, VerbalizesEachTokenInTheFirstFieldOrderItAccepts) {
    const Grammar classify = grammarOf({{"ab. c", R"(tokens { t { x: "1" y: "2" } } tokens { name: "." } tokens { name: "c" })", 0}},
                                       "c1");
    // The verbalizer accepts the block only with y first.
    const Grammar verbalize = grammarOf({{R"( tokens {  t { y: "2" x: "1"  }  } )", "two  one", 0},
                                         {R"( tokens { name: "."  } )", ".", 0},
                                         {R"( tokens { name: "c"  } )", "c", 0}},
                                        "v1");
    EXPECT_EQ(normalize("ab. c", classify, verbalize, nullptr, " "), "two one. c");
    // Joined without separator, then respaced after the input's full stop.
    EXPECT_EQ(normalize("ab. c", classify, verbalize, nullptr, ""), "two one. c");
}

TEST(GrammarDriver, ReturnsTheInputUnchangedWhenClassifyFailsOrItsOutputCannotBeRead) {
    const Grammar classify = grammarOf({{"x", R"(tokens { name: "x" } } tokens { name: "y" })", 0},
                                        {"z", R"(tokens { name: "z" })", 0}},
                                       "c2");
    const Grammar verbalize = grammarOf({{R"( tokens { name: "x"  } )", "X", 0}, {R"( tokens { name: "y"  } )", "Y", 0}}, "v2");
    EXPECT_EQ(normalize("  nothing here  ", classify, verbalize, nullptr, " "), "  nothing here  ");
    EXPECT_EQ(normalize("x", classify, verbalize, nullptr, " "), "x");
    // A token no serialisation of which the verbalizer takes is kept as it
    // was written, rather than dropped.
    EXPECT_EQ(normalize("z", classify, verbalize, nullptr, " "), "z");
}

// A classify grammar that, as the built-in ones do, writes each word's tag
// once it has read the word's first byte; it reads a space as nothing.
Grammar taggerOf(const std::vector<std::pair<std::string, std::string>>& words, const std::string& name) {
    std::ostringstream t;
    int next = 1;
    for (const auto& [word, tag] : words) {
        int s = 0;
        std::vector<std::pair<int, int>> labels;
        labels.emplace_back(static_cast<unsigned char>(word[0]), 0);
        for (unsigned char c : tag) labels.emplace_back(0, c);
        for (unsigned char c : word.substr(1)) labels.emplace_back(c, 0);
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const int to = i + 1 == labels.size() ? 0 : next++;
            t << s << ' ' << to << ' ' << labels[i].first << ' ' << labels[i].second << " 0\n";
            s = to;
        }
    }
    t << "0 0 32 0 0\n0\n";
    return load_gz(gzipBytes(readBytes(compileFst(t.str(), name))));
}

TEST(GrammarDriver, KeepsATokenNoFieldOrderOfWhichIsSpokenAsWritten) {
    const Grammar classify = taggerOf({{"one", R"(tokens { t: "1" } )"},
                                       {"two", R"(tokens { t: "2" } )"},
                                       {"odd", R"(tokens { u: "x" } )"},
                                       {"z\xC3\xA9!", R"(tokens { u: "y" } )"}},
                                      "c4");
    const Grammar verbalize = grammarOf({{R"( tokens { t: "1"  } )", "ONE", 0}, {R"( tokens { t: "2"  } )", "TWO", 0}}, "v4");
    const std::vector<std::pair<std::string, std::string>> cases{
        {"one odd two", "ONE odd TWO"},
        {"odd one", "odd ONE"},
        {"  one  two odd  ", "ONE TWO odd"},
        {"odd odd", "odd odd"},
        {"two z\xC3\xA9! one", "TWO z\xC3\xA9! ONE"},
    };
    for (const auto& [written, spoken] : cases) EXPECT_EQ(normalize(written, classify, verbalize, nullptr, " "), spoken) << written;
}

// A full-width full stop, question or exclamation mark, or a danda, ends a
// sentence even inside a token (text without white space between words):
// the spacing steps then see each sentence alone, and the two parts of the
// token stay together. Alone, the second sentence's stray " ," is put back;
// counted with the first's comma, which "1,2" consumes, it would not be.
TEST(GrammarDriver, EndsASentenceAtAFullWidthMarkOrDandaInsideAToken) {
    const std::vector<std::string> marks{"\uFF01", "\uFF1F", "\u3002", "\u0964", "\u0965"};
    std::vector<std::pair<std::string, std::string>> words{
        {"1,2", R"(tokens { t: "12" } )"}, {"5", R"(tokens { t: "5" } )"}, {",", R"(tokens { name: "," } )"},
        {"6", R"(tokens { t: "6" } )"}};
    std::vector<std::tuple<std::string, std::string, float>> spoken{
        {R"( tokens { t: "12"  } )", "T", 0}, {R"( tokens { t: "5"  } )", "F", 0},
        {R"( tokens { name: ","  } )", ",", 0}, {R"( tokens { t: "6"  } )", "S", 0}};
    for (const auto& m : marks) {
        words.emplace_back("x" + m + "y", R"(tokens { name: "x)" + m + R"(y" } )");
        spoken.emplace_back(R"( tokens { name: "x)" + m + R"(y"  } )", "x" + m + "y", 0);
    }
    const Grammar classify = taggerOf(words, "c5");
    const Grammar verbalize = grammarOf(spoken, "v5");
    for (const auto& m : marks) {
        for (const char* separator : {" ", ""}) {
            const std::string sep = separator;
            EXPECT_EQ(normalize("1,2 x" + m + "y 5 ,6", classify, verbalize, nullptr, sep),
                      "T" + sep + "x" + m + "y" + sep + "F ,S")
                << m << " [" << sep << "]";
        }
    }
}

TEST(GrammarDriver, AppliesThePostProcessGrammarAndCleansSpacing) {
    const Grammar classify = grammarOf({{"a", R"(tokens { name: "a" } tokens { name: "?" } tokens { name: "b" })", 0}}, "c3");
    const Grammar verbalize = grammarOf({{R"( tokens { name: "a"  } )", " one ", 0},
                                         {R"( tokens { name: "?"  } )", "?", 0},
                                         {R"( tokens { name: "b"  } )", "two", 0}},
                                        "v3");
    // Post-processing sees the text before the space before a mark goes.
    const Grammar post = grammarOf({{"one ? two", "ONE ? TWO", 0}}, "p3");
    EXPECT_EQ(normalize("a", classify, verbalize, nullptr, " "), "one? two");
    EXPECT_EQ(normalize("a", classify, verbalize, &post, " "), "ONE? TWO");
}

}  // namespace
}  // namespace zov::textnorm
