// The engine against the OpenFst command-line tools, and loading of members.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <random>

#include "fst_tools.hpp"
#include "textnorm/grammar/embedded_grammars.hpp"
#include "textnorm/grammar/grammar_engine.hpp"
#include "textnorm/grammar/tag_parser.hpp"

namespace zov::textnorm {
namespace {

using namespace test;

Grammar loadFile(const std::filesystem::path& p) { return load_gz(gzipBytes(readBytes(p))); }

std::string acceptorText(const std::string& s) {
    std::ostringstream t;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const int b = static_cast<unsigned char>(s[i]);
        t << i << ' ' << i + 1 << ' ' << b << ' ' << b << '\n';
    }
    t << s.size() << '\n';
    return t.str();
}

// fstcompose | fstshortestpath | fstrmepsilon | fstprint, read back as the
// output string of the single path.
std::string toolsBestPath(const std::filesystem::path& grammar, const std::string& input) {
    const auto in = compileFst(acceptorText(input), "input");
    const std::string printed =
        run("fstcompose " + q(in) + " " + q(grammar) + " | fstshortestpath | fstrmepsilon | fstprint");
    std::istringstream lines(printed);
    std::string line;
    std::map<int, std::pair<int, int>> next;  // state -> (target, output label)
    int start = -1;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::vector<std::string> cols;
        for (std::string c; f >> c;) cols.push_back(c);
        if (cols.empty()) continue;
        if (start < 0) start = std::stoi(cols[0]);
        if (cols.size() >= 4) next[std::stoi(cols[0])] = {std::stoi(cols[1]), std::stoi(cols[3])};
    }
    std::string out;
    for (int s = start; next.count(s);) {
        const auto [t, label] = next[s];
        if (label != 0) out.push_back(static_cast<char>(label));
        s = t;
    }
    return out;
}

// Alternatives with different costs, deletions, insertions, and cycles of
// positive cost (one of them an insertion loop).
const char* kGrammar = R"(0 0 97 65 1.3
0 1 97 120 0.45
1 2 98 121 0.27
2 0 0 45 0.11
0 3 98 0 2.9
3 0 0 0 0
0 4 99 99 0.05
4 4 0 33 3.7
4 0 0 0 0.02
0 5 99 67 0.6
5 0 100 68 0.01
0
2 0.5
)";

TEST(GrammarEngine, MatchesTheOpenFstToolsOnAHandMadeGrammar) {
    const auto path = compileFst(kGrammar, "hand");
    const Grammar g = loadFile(path);
    for (const std::string input : {"", "a", "ab", "aab", "abab", "b", "c", "cd", "abc", "cc", "ba", "bcd", "d", "abx",
                                    "aaaa", "cdcdab"}) {
        SCOPED_TRACE("input \"" + input + "\"");
        EXPECT_EQ(textnorm::apply(g, input).value_or(""), toolsBestPath(path, input));
    }
    // Long inputs, where the search settles the part of the path that every
    // open reading shares and drops the rest as it goes (with a small memory
    // bound, often).
    std::mt19937 rng(75);
    for (const std::size_t pieces : {3000u, 20000u}) {
        std::string input;
        const char* parts[] = {"a", "ab", "b", "c", "cd", "cc"};
        for (std::size_t i = 0; i < pieces; ++i) input += parts[rng() % std::size(parts)];
        SCOPED_TRACE(std::to_string(input.size()) + " bytes");
        const std::string best = toolsBestPath(path, input);
        EXPECT_EQ(textnorm::apply(g, input).value_or(""), best);
        EXPECT_EQ(textnorm::apply(g, input, 64).value_or(""), best);
    }
}

TEST(GrammarEngine, PruningKeepsTheBestPath) {
    std::mt19937 rng(1975);
    // Four readings open at every byte whose pasts soon meet (stepping into
    // state 0 is cheap), with a small memory bound: the search drops what
    // they do not share while all stay open, again and again.
    std::ostringstream four;
    for (int from = 0; from < 4; ++from)
        for (int to = 0; to < 4; ++to)
            four << from << ' ' << to << " 97 " << 97 + to << ' '
                 << (to == 0 ? 0.0 : 1.0) + 0.001 * static_cast<double>(rng() % 1000 + 1) << '\n';
    for (int st = 0; st < 4; ++st) four << st << '\n';
    const Grammar open = loadFile(compileFst(four.str(), "four"));
    const std::string run(20000, 'a');
    // Costs of thousands of steps tie in float, and the tools add them in
    // another order: the reference is the search without pruning.
    const auto whole = textnorm::apply(open, run);
    ASSERT_TRUE(whole);
    EXPECT_EQ(textnorm::apply(open, run, 4096), whole);
    // Random grammars with steps that read nothing, so that a reading is
    // often bettered within its layer by one found after it.
    for (int round = 0; round < 3; ++round) {
        std::ostringstream random;
        auto weight = [&] { return 0.001 * static_cast<double>(rng() % 5000 + 1); };
        for (int from = 0; from < 6; ++from) {
            for (int b : {97, 98}) random << from << ' ' << rng() % 6 << ' ' << b << ' ' << 99 + rng() % 20 << ' ' << weight() << '\n';
            random << from << ' ' << rng() % 6 << " 97 " << 99 + rng() % 20 << ' ' << weight() << '\n';
            random << from << ' ' << rng() % 6 << " 0 " << (rng() % 2 ? 0 : 120) << ' ' << weight() << '\n';
            random << from << '\n';
        }
        const Grammar grammar = loadFile(compileFst(random.str(), "random" + std::to_string(round)));
        std::string text;
        for (int i = 0; i < 3000; ++i) text += rng() % 2 ? 'a' : 'b';
        const auto unpruned = textnorm::apply(grammar, text);
        ASSERT_TRUE(unpruned);
        EXPECT_EQ(textnorm::apply(grammar, text, 1024), unpruned) << random.str();
    }
    // A reading made at infinite cost and then reached by a step that reads
    // nothing ties with the one that reached it; its place in the layer
    // decides, so a pruning must not move it.
    const Grammar tie = loadFile(compileFst("0 1 97 120 Infinity\n0 2 97 121 0\n2 1 0 122 0\n1\n2\n", "tie"));
    ASSERT_EQ(textnorm::apply(tie, "a"), "yz");
    for (const std::size_t bound : {4u, 8u}) EXPECT_EQ(textnorm::apply(tie, "a", bound), "yz") << bound;
}

// Random grammars over a, b and c with many steps that read nothing, so
// that a reading is often bettered within its layer by one made after it in
// the layer's closure, and many dead ends. Bounds of a few nodes make the
// search stop and go over parts of the text again; bounds near the number of
// nodes it makes have it look for dead nodes and settle shared pasts several
// times a text. Either way the answer must be the unpruned one.
TEST(GrammarEngine, PrunedSearchGivesTheUnprunedAnswerOnRandomGrammars) {
    std::mt19937 rng(4093);
    auto below = [&](unsigned n) { return static_cast<int>(rng() % n); };
    auto weight = [&] { return 0.001f * static_cast<float>(rng() % 5000 + 1); };
    const float inf = std::numeric_limits<float>::infinity();
    int differing = 0, compared = 0;
    for (int round = 0; round < 3000; ++round) {
        const int states = 2 + below(8);
        std::vector<TestArc> arcs;
        std::vector<float> finals;
        for (int from = 0; from < states; ++from) {
            for (int k = below(4) + 1; k > 0; --k)
                arcs.push_back({from, below(states), 97 + below(3), below(3) ? 100 + below(20) : 0, weight()});
            for (int k = below(4); k > 0; --k) arcs.push_back({from, below(states), 0, below(2) ? 0 : 120 + below(3), weight()});
            finals.push_back(below(2) ? weight() : inf);
        }
        const Grammar grammar = load_fst_binary(vectorFstBytes(arcs, finals));
        std::string text;
        for (int i = 40 + below(400); i > 0; --i) text += static_cast<char>(97 + below(3));
        const auto unpruned = textnorm::apply(grammar, text);
        const std::size_t all = (text.size() + 1) * static_cast<std::size_t>(states);
        for (const std::size_t bound : {std::size_t{8}, std::size_t{64}, all + 1, 2 * all + 2}) {
            const auto pruned = textnorm::apply(grammar, text, bound);
            differing += pruned != unpruned;
            EXPECT_EQ(pruned, unpruned) << "round " << round << ", bound " << bound;
        }
        // Whether any path reads the text does not depend on ties of cost.
        if (round % 10 == 0) {
            ++compared;
            EXPECT_EQ(unpruned.has_value(), applyByComposition(grammar, text).has_value()) << "round " << round;
        }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(compared, 0);
}

TEST(GrammarEngine, ReadsAStretchNoReadingSharesExactlyWithinItsBound) {
    // Two readings of any run of a, never meeting again: the cheaper one (x)
    // cannot end, so only the dearer one (y) reads the whole text, however
    // far past the bound on nodes. A third reading of infinite cost is made
    // at every byte and never reached.
    const Grammar g = loadFile(compileFst(
        "0 1 97 120 0\n1 3 97 119 Infinity\n1 1 97 120 0\n0 2 97 121 1\n2 2 97 121 0\n3 3 97 119 0\n2\n3\n",
        "apart"));
    for (const std::size_t n : {1000, 20000})
        for (const std::size_t bound : {std::size_t{4096}, kOpenNodes})
            EXPECT_EQ(textnorm::apply(g, std::string(n, 'a'), bound), std::string(n, 'y')) << n << ", bound " << bound;
}

TEST(GrammarEngine, GivesNothingWithoutAPathOrOutput) {
    const Grammar g = loadFile(compileFst(pathsText({{"ab", "", 0.0f}, {"cd", "x", 0.0f}}), "nothing"));
    EXPECT_FALSE(textnorm::apply(g, "ab"));  // accepted, but the output is empty
    EXPECT_FALSE(textnorm::apply(g, "abc"));
    EXPECT_EQ(textnorm::apply(g, "cd"), "x");
}

TEST(GrammarEngine, GivesNothingOnANegativeCycle) {
    // An insertion loop that lowers the cost each time round: no best path.
    const Grammar g = loadFile(compileFst("0 0 0 120 -1\n0 1 97 97 0\n1\n", "negative"));
    EXPECT_FALSE(textnorm::apply(g, "a"));
    // Loops of steps that read nothing through two states (one leaves them
    // by reading b, so they are not joined into one step), with an arc of
    // negative weight on the loop or before it.
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<TestArc> arcs;
        std::vector<float> finals;
        std::string text;
        std::optional<std::string> best;
    } cases[] = {
        {"a loop that lowers the cost", {{0, 1, 0, 'x', 1}, {1, 0, 0, 'y', -2}, {1, 2, 'b', 'b', 0}, {0, 2, 'a', 'a', 0}},
         {inf, inf, 0}, "a", std::nullopt},
        {"a loop with a negative step that raises it", {{0, 1, 0, 'x', 2}, {1, 0, 0, 'y', -1}, {1, 2, 'b', 'b', 0}, {0, 2, 'a', 'a', 0}},
         {inf, inf, 0}, "b", "xb"},
        {"a negative step before a loop that raises the cost",
         {{0, 1, 0, 'z', -1}, {1, 2, 0, 'x', 1}, {2, 1, 0, 'y', 1}, {1, 3, 'a', 'a', 0}, {2, 3, 'b', 'b', 0}, {0, 3, 'a', 'q', 0}},
         {inf, inf, inf, 0}, "b", "zxb"},
    };
    for (const auto& c : cases) {
        const Grammar loops = load_fst_binary(vectorFstBytes(c.arcs, c.finals));
        EXPECT_EQ(textnorm::apply(loops, c.text), c.best) << c.name;
        EXPECT_EQ(applyByComposition(loops, c.text), c.best) << c.name;
    }
    // The search gives up on meeting such a loop (here through three states)
    // even where it leads nowhere (it can read no a), though the best path
    // of the text is clear.
    const Grammar aside = load_fst_binary(vectorFstBytes({{0, 4, 'a', 'a', 0}, {0, 1, 0, 'x', 0}, {1, 2, 0, 'y', -1}, {2, 3, 0, 'z', 0},
                                                         {3, 1, 0, 'w', 0}, {2, 4, 'b', 'b', 0}, {3, 4, 'b', 'b', 0}},
                                                        {inf, inf, inf, inf, 0}));
    EXPECT_FALSE(textnorm::apply(aside, "a"));
    EXPECT_EQ(applyByComposition(aside, "a"), "a");
}

// A search that gives up halfway through a layer leaves its scratch behind
// on the thread; the next search, on another grammar over the same state
// numbers, must not be misled by it.
TEST(GrammarEngine, ASearchThatGaveUpMisleadsNoLaterOne) {
    const float inf = std::numeric_limits<float>::infinity();
    const Grammar lowering = load_fst_binary(vectorFstBytes(
        {{0, 1, 0, 'x', 0}, {0, 2, 0, 'y', 0}, {0, 3, 0, 'z', 0}, {1, 0, 0, 'w', -1}, {2, 0, 0, 'v', -1}, {3, 0, 0, 'u', -1},
         {0, 4, 'a', 'a', 0}, {1, 4, 'b', 'b', 0}, {2, 4, 'b', 'b', 0}, {3, 4, 'b', 'b', 0}},
        {inf, inf, inf, inf, 0}));
    const Grammar chain = load_fst_binary(vectorFstBytes(
        {{0, 1, 0, 'p', 0}, {0, 4, 'b', 'b', 0}, {1, 2, 0, 'q', 0}, {1, 3, 0, 'r', 1}, {2, 3, 0, 's', 0}, {2, 4, 'c', 'c', 0},
         {3, 4, 'a', 'a', 0}},
        {inf, inf, inf, inf, 0}));
    ASSERT_EQ(textnorm::apply(chain, "a"), "pqsa");
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(textnorm::apply(lowering, "a"));
        EXPECT_EQ(textnorm::apply(chain, "a"), "pqsa") << round;
    }
}

TEST(GrammarEngine, InvalidOutputBytesBecomeReplacementCharacters) {
    // "é" cut after its first byte.
    const Grammar g = loadFile(compileFst(pathsText({{"a", "x\xC3", 0.0f}}), "cut"));
    EXPECT_EQ(textnorm::apply(g, "a"), "x\xEF\xBF\xBD");
}

TEST(GrammarEngine, WalksLongGrammarsWithoutRecursion) {
    constexpr int n = 100000;
    std::ostringstream t;
    for (int i = 0; i < n; ++i) t << i << ' ' << i + 1 << " 97 98 0\n";
    t << n << '\n';
    const Grammar g = loadFile(compileFst(t.str(), "long"));
    EXPECT_EQ(g.numStates(), n + 1);
    EXPECT_EQ(textnorm::apply(g, std::string(n, 'a')), std::string(n, 'b'));
}

// Runs of states that only pass on what they write are taken as one step
// with the run's output. Here the outputs are long (hundreds of bytes, so
// that a step cannot hold a whole run), the runs' states are numbered
// against the way they are walked, and there are more different outputs
// than the engine keeps near at hand (tens of kilobytes).
TEST(GrammarEngine, ReadsThroughLongRunsOfStatesThatWriteOnly) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Run {
        std::string text, output;
    };
    std::vector<Run> runs;
    for (int k = 0; k < 300; ++k) {
        std::string out;
        out += static_cast<char>('A' + k / 26);
        out += static_cast<char>('a' + k % 26);
        const std::size_t length = k % 100 == 7 || k % 100 == 8 ? 700 : 240;
        for (std::size_t i = 0; out.size() < length; ++i) out += static_cast<char>('a' + (k * 7 + i * 3) % 26);
        runs.push_back({std::string(1, static_cast<char>('A' + k / 20)) + static_cast<char>('a' + k % 20), out});
    }
    // State 0 reads the first letter, a state of its own the second; each
    // run ends in state 1, the final one. The runs' states are numbered
    // before the states that enter them, every other run's from its end back.
    std::vector<TestArc> arcs;
    std::vector<float> finals{inf, 0.0f};
    auto add = [&] {
        finals.push_back(inf);
        return static_cast<int>(finals.size()) - 1;
    };
    std::vector<int> entry;
    for (const auto& run : runs) {
        std::vector<int> chain(run.output.size());
        for (auto& s : chain) s = add();
        if (entry.size() % 2 == 0) std::reverse(chain.begin(), chain.end());
        entry.push_back(chain[0]);
        for (std::size_t i = 0; i < chain.size(); ++i)
            arcs.push_back({chain[i], i + 1 < chain.size() ? chain[i + 1] : 1, 0, static_cast<unsigned char>(run.output[i]), 0.25f});
    }
    std::map<char, int> afterFirst;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const std::string& text = runs[k].text;
        if (!afterFirst.count(text[0])) {
            afterFirst[text[0]] = add();
            arcs.push_back({0, afterFirst[text[0]], static_cast<unsigned char>(text[0]), 0, 0.0f});
        }
        arcs.push_back({afterFirst[text[0]], entry[k], static_cast<unsigned char>(text[1]), 0, 0.5f});
    }
    const Grammar g = load_fst_binary(vectorFstBytes(arcs, finals));
    EXPECT_EQ(g.numStates(), static_cast<std::int64_t>(finals.size()));
    EXPECT_EQ(g.numArcs(), arcs.size());
    for (const auto& run : runs) EXPECT_EQ(textnorm::apply(g, run.text), run.output) << run.text;
    for (const std::size_t k : {0u, 7u, 8u, 299u})
        EXPECT_EQ(applyByComposition(g, runs[k].text), runs[k].output) << runs[k].text;
    std::vector<std::uint32_t> at;
    EXPECT_EQ(applyAligned(g, runs[107].text, at), runs[107].output);
    EXPECT_EQ(at, (std::vector<std::uint32_t>{0, 1}));
}

Grammar embeddedMember(std::string_view name) {
    for (std::size_t i = 0; i < embedded::kMemberCount; ++i)
        if (embedded::kMembers[i].name == name)
            return load_gz(std::string_view(reinterpret_cast<const char*>(embedded::kMembers[i].data), embedded::kMembers[i].size));
    throw std::runtime_error("no member " + std::string(name));
}

// The search against OpenFst's composition on the grammars the library
// ships: classify, then every field order of every token through verbalize,
// then the post-process grammar where there is one.
TEST(GrammarEngine, AgreesWithCompositionOnTheBuiltInGrammars) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> texts{
        {"en", {"On May 5, 2020 at 3:30 pm I paid $5.50 for 2 kg, call 555-123-4567.", "Dr. Smith read 1/2 of ch. IV.",
                "The 1990s: 21st, -3.75, 10-20 km/h, v2.0.1, john.doe@example.com"}},
        {"de", {"Am 3. Mai um 14:30 Uhr kostete es 5,50 €.", "1.234,5 km und 37 °C, 50 %"}},
        {"es", {"El 03/05/2020 a las 14:30 pagué 5,50 € por 2 kg.", "el 1.º y la 1.ª, 1.234.567 personas"}},
        {"fr", {"Le 1er mai à 14h30, j'ai payé 5,50 € pour 2 kg.", "Mme Dupont, XXIe siècle, 1 234,5"}},
        {"hi", {"3:30 बजे ₹250 में 5kg चावल मिला।", "१२३ और 1,00,000"}},
        {"ja", {"2020年5月3日の14:30に¥500で5kgを買った。", "10〜20 と 3/4"}},
        {"zh", {"2015年5月3日14:30用¥500买了5kg。", "百分之 50% 和 1.5"}},
    };
    for (const auto& [code, sentences] : texts) {
        const Grammar classify = embeddedMember(code + "_classify.fst");
        const Grammar verbalize = embeddedMember(code + "_verbalize.fst");
        for (const auto& text : sentences) {
            SCOPED_TRACE(code + ": " + text);
            const auto tagged = textnorm::apply(classify, text);
            ASSERT_TRUE(tagged);
            EXPECT_EQ(tagged, applyByComposition(classify, text));
            TagParser parser(*tagged);
            for (const auto& field : parser.fields())
                for (const auto& candidate : permute({field}))
                    EXPECT_EQ(textnorm::apply(verbalize, candidate), applyByComposition(verbalize, candidate)) << candidate;
        }
    }
    const Grammar post = embeddedMember("en_postprocess.fst");
    for (const std::string text : {"five dollars , fifty cents .", "it is ' s ok"})
        EXPECT_EQ(textnorm::apply(post, text), applyByComposition(post, text));
}

// Where each byte was read, over an output of several megabytes: a grammar
// that copies each byte as it reads it, and one that reads a byte before it
// writes it, twice.
TEST(GrammarEngine, TellsWhereEachByteWasRead) {
    std::vector<TestArc> copy, later;
    for (int b = 1; b < 256; ++b) {
        copy.push_back({0, 0, b, b, 0.0f});
        later.push_back({0, 1, b, 0, 0.0f});
    }
    later.push_back({1, 2, 0, 'z', 0.0f});
    later.push_back({2, 0, 0, 'x', 0.0f});
    const Grammar copying = load_fst_binary(vectorFstBytes(copy, {0.0f}));
    const float inf = std::numeric_limits<float>::infinity();
    const Grammar delaying = load_fst_binary(vectorFstBytes(later, {0.0f, inf, inf}));
    std::string text;
    for (std::size_t i = 0; text.size() < (3u << 20) / 2; ++i) text += static_cast<char>('a' + i % 26);
    std::vector<std::uint32_t> at;
    ASSERT_EQ(applyAligned(copying, text, at), text);
    ASSERT_EQ(at.size(), text.size());
    std::size_t wrong = 0;
    for (std::size_t k = 0; k < at.size(); ++k) wrong += at[k] != 2 * k + 1;
    EXPECT_EQ(wrong, 0u);
    const auto twice = applyAligned(delaying, text, at);
    ASSERT_TRUE(twice);
    ASSERT_EQ(twice->size(), 2 * text.size());
    wrong = 0;
    for (std::size_t k = 0; k < at.size(); ++k) wrong += at[k] != 4 * k;
    EXPECT_EQ(wrong, 0u);
}

// Texts that keep many readings open for long stretches make the search
// stop and go over parts again under a small bound: the tags, and where each
// byte was read, are those it finds with room for everything.
TEST(GrammarEngine, TheBoundChangesNoAnswerOfTheBuiltInGrammars) {
    std::string list, digits, mixed;
    while (list.size() < 20000) list += list.empty() ? "1" : ",1";
    for (int i = 0; digits.size() < 3000; ++i) digits += static_cast<char>('1' + i % 9);
    while (mixed.size() < 6000) mixed += "On May 5, 2020 I paid $5.50 for 2 kg, call 555-123-4567. ";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"de", list}, {"en", list}, {"zh", digits}, {"ja", digits}, {"en", mixed}};
    for (const auto& [code, text] : cases) {
        const Grammar classify = embeddedMember(code + "_classify.fst");
        std::vector<std::uint32_t> wholeAt, boundAt;
        const auto whole = applyAligned(classify, text, wholeAt);
        ASSERT_TRUE(whole) << code;
        for (const std::size_t bound : {std::size_t{2048}, std::size_t{20000}}) {
            EXPECT_EQ(applyAligned(classify, text, boundAt, bound), whole) << code << ", bound " << bound;
            EXPECT_EQ(boundAt, wholeAt) << code << ", bound " << bound;
        }
    }
}

TEST(GrammarLoading, TrustsNeitherTheArcCountNorThePropertyBits) {
    const auto path = compileFst(kGrammar, "patched");
    std::string bytes = readBytes(path);
    // Header: magic, "vector", "standard", version, flags, properties,
    // start, state count, arc count.
    const std::size_t props = 4 + (4 + 6) + (4 + 8) + 4 + 4, arcs = props + 8 + 8 + 8;
    ASSERT_GT(bytes.size(), arcs + 8);
    const std::uint64_t garbage = 0xFFFFFFFFFFFFFFFFull;
    const std::int64_t zero = 0;
    std::memcpy(bytes.data() + props, &garbage, 8);
    std::memcpy(bytes.data() + arcs, &zero, 8);
    const Grammar g = load_gz(gzipBytes(bytes));
    EXPECT_EQ(g.numArcs(), 11u);
    for (const std::string input : {"ab", "cd", "aab"}) EXPECT_EQ(textnorm::apply(g, input).value_or(""), toolsBestPath(path, input));
}

// Room is made for the states as they are read, so a grammar of more
// states than the first room holds loads whole, with arcs to states past
// that room: two into a state that passes its path on, one on from it.
TEST(GrammarLoading, ReadsMoreStatesThanTheFirstRoomHolds) {
    constexpr std::int64_t kStates = 1'200'000;
    std::string bytes;
    auto put = [&](auto v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof v); };
    auto putString = [&](const std::string& text) {
        put(static_cast<std::int32_t>(text.size()));
        bytes += text;
    };
    put(std::int32_t{2125659606});
    putString("vector");
    putString("standard");
    put(std::int32_t{2});
    put(std::int32_t{0});
    put(std::uint64_t{0});
    put(std::int64_t{0});
    put(kStates);
    put(std::int64_t{0});
    const float inf = std::numeric_limits<float>::infinity();
    // State 0 reads "a" or "b" into the state before the last, which
    // writes "x" into the last, the only final one.
    auto arc = [&](std::int32_t in, std::int32_t out, std::int64_t to) {
        put(in);
        put(out);
        put(0.0f);
        put(static_cast<std::int32_t>(to));
    };
    put(inf);
    put(std::int64_t{2});
    arc('a', 'a', kStates - 2);
    arc('b', 'b', kStates - 2);
    for (std::int64_t s = 1; s < kStates; ++s) {
        put(s == kStates - 1 ? 0.0f : inf);
        put(std::int64_t{s == kStates - 2 ? 1 : 0});
        if (s == kStates - 2) arc(0, 'x', kStates - 1);
    }
    auto check = [&](const Grammar& g) {
        EXPECT_EQ(g.numStates(), kStates);
        EXPECT_EQ(textnorm::apply(g, "a").value_or("<none>"), "ax");
        EXPECT_EQ(textnorm::apply(g, "b").value_or("<none>"), "bx");
    };
    check(load_gz(gzipBytes(bytes)));
    check(load_fst_binary(bytes));
}

// What OpenFst's own algorithms are not safe on never reaches them.
TEST(GrammarLoading, RejectsInconsistentTransducers) {
    const std::string good = readBytes(compileFst(kGrammar, "consistent"));
    const std::size_t start = 4 + (4 + 6) + (4 + 8) + 4 + 4 + 8, states = start + 8, arcs = states + 8;
    auto patched = [&](std::size_t at, std::int64_t value) {
        std::string b = good;
        std::memcpy(b.data() + at, &value, 8);
        return b;
    };
    std::int64_t numStates = 0;
    std::memcpy(&numStates, good.data() + states, 8);
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"no start state", patched(start, -1)},
        {"start beyond the states", patched(start, numStates)},
        {"unknown state count", patched(states, -1)},
        {"fewer states than bytes", patched(states, numStates - 1)},
        {"more states than bytes", patched(states, numStates + 1)},
        {"wrong arc count", patched(arcs, 3)},
        {"negative arc count", patched(arcs, -1)},
        {"trailing bytes", good + std::string(12, '\0')},
        {"no states", patched(states, 0).substr(0, arcs + 8)},
    };
    for (const auto& c : cases) {
        try {
            load_fst_binary(c.bytes);
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const GrammarLoadError& e) {
            EXPECT_STREQ(e.what(), kBadBinary) << c.name;
        }
    }
    // An arc to a state that does not exist: the file ends with the target
    // of the last state's arc (5 -> 0).
    std::string dangling = good;
    const std::int32_t missing = static_cast<std::int32_t>(numStates);
    std::memcpy(dangling.data() + good.size() - 4, &missing, 4);
    EXPECT_THROW(load_fst_binary(dangling), GrammarLoadError);
    EXPECT_NO_THROW(load_fst_binary(good));
}

TEST(GrammarLoading, RejectsWhatIsNotAGzippedVectorTransducer) {
    const auto good = readBytes(compileFst(kGrammar, "good"));
    const auto gz = gzipBytes(good);
    const auto constFst = scratch() / "const.fst";
    run("fstconvert --fst_type=const " + q(scratch() / "good.fst") + " " + q(constFst));
    const auto logArcs = compileFst(kGrammar, "log", "--arc_type=log");

    auto failure = [](const std::string& member) -> std::string {
        try {
            load_gz(member);
        } catch (const GrammarLoadError& e) {
            return e.what();
        }
        return "loaded";
    };
    auto flipped = [&](std::size_t at) {
        std::string b = gz;
        b[at] = static_cast<char>(b[at] ^ 0x10);
        return b;
    };
    EXPECT_EQ(failure("not gzip at all"), kBadGzip);
    EXPECT_EQ(failure(gz.substr(0, gz.size() / 2)), kBadGzip);
    EXPECT_EQ(failure(flipped(gz.size() - 6)), kBadGzip);  // the CRC
    EXPECT_EQ(failure(flipped(gz.size() / 2)), kBadGzip);  // the compressed bytes
    EXPECT_EQ(failure(""), kBadGzip);
    EXPECT_EQ(failure(gzipBytes("hello")), kBadBinary);
    EXPECT_EQ(failure(gzipBytes(good.substr(0, good.size() - 5))), kBadBinary);
    EXPECT_EQ(failure(gzipBytes(readBytes(constFst))), kBadBinary);
    EXPECT_EQ(failure(gzipBytes(readBytes(logArcs))), kBadBinary);
    EXPECT_EQ(failure(gz), "loaded");
}

TEST(GrammarLoading, EveryEmbeddedMemberLoads) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < embedded::kMemberCount; ++i) {
        const auto& m = embedded::kMembers[i];
        names.emplace_back(m.name);
        const Grammar g = load_gz(std::string_view(reinterpret_cast<const char*>(m.data), m.size));
        EXPECT_GE(g.start(), 0) << m.name;
        EXPECT_GT(g.numArcs(), 0u) << m.name;
        // gzip header: only the file name flag, the name itself, Unix.
        ASSERT_GT(m.size, 10u + std::strlen(m.name));
        EXPECT_EQ(m.data[3], 0x08) << m.name;
        EXPECT_EQ(m.data[9], 3) << m.name;
        EXPECT_STREQ(reinterpret_cast<const char*>(m.data + 10), m.name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{
                         "de_classify.fst", "de_verbalize.fst", "en_classify.fst", "en_postprocess.fst",
                         "en_verbalize.fst", "es_classify.fst", "es_verbalize.fst", "fr_classify.fst",
                         "fr_verbalize.fst", "hi_classify.fst", "hi_postprocess.fst", "hi_verbalize.fst",
                         "ja_classify.fst", "ja_verbalize.fst", "zh_classify.fst", "zh_verbalize.fst"}));
}

}  // namespace
}  // namespace zov::textnorm
