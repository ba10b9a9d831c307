// CTC decoding: ids to text, greedy, prefix beam search (against an
// independent reference), and rows of logits arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "speech/asr/ctc/decoding.hpp"
#include "tests/speech/asr/ctc/helpers.hpp"

namespace zov::speech {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using testing_ctc::Scratch;
constexpr float kInf = std::numeric_limits<float>::infinity();
const std::string W = "\xE2\x96\x81";

// One-hot rows: the frame's id at 0, every other -infinity.
std::vector<std::vector<float>> oneHot(const std::vector<int>& ids, int V) {
    std::vector<std::vector<float>> rows;
    for (int id : ids) {
        rows.emplace_back(static_cast<std::size_t>(V), -kInf);
        rows.back()[static_cast<std::size_t>(id)] = 0;
    }
    return rows;
}

TEST(CtcText, IdsToTextAndGreedy) {
    const Vocabulary v = {{0, "<b>"}, {1, W + "he"}, {2, "llo"}, {3, W + "world"}, {4, "a"}, {5, "b"}, {6, " \t"}};
    EXPECT_EQ(decodeCtcTokenIds({1, 2, 3}, v), "hello world");
    EXPECT_EQ(decodeCtcTokenIds({1, 99, 2}, v), "hello");
    EXPECT_EQ(decodeCtcTokenIds({6, 4, 4, 6}, v), "aa");  // nothing collapsed; spaces and tabs trimmed
    EXPECT_EQ(decodeCtcTokenIds({}, v), "");

    struct Case {
        std::vector<int> frames;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{4, 4, 0, 4, 5, 5}, "aab"},  // a, a, blank, a, b, b emits a, a, b
        {{0, 0, 0}, ""},
        {{1, 2, 0, 3}, "hello world"},
    };
    for (const auto& c : cases) {
        auto rows = oneHot(c.frames, 7);
        EXPECT_EQ(ctcGreedyDecode(rows, v, 0), c.text);
        rows.insert(rows.begin() + 1, std::vector<float>{});  // an empty row is skipped
        EXPECT_EQ(ctcGreedyDecode(rows, v, 0), c.text);
        // Width 1 without a language model is greedy.
        EXPECT_EQ(ctcBeamSearch(oneHot(c.frames, 7), v, nullptr, 1, 0, 0, 0, 7), c.text);
    }
    // Ties go to the lower id; an out-of-range blank never matches.
    EXPECT_EQ(ctcGreedyDecode(std::vector<std::vector<float>>{{0, -1, -1, -1, 0.5f, 0.5f}}, v, 0), "a");
    EXPECT_EQ(ctcGreedyDecode(oneHot({0, 4}, 7), v, 99), "<b>a");
}

TEST(CtcText, GreedyAndBeamReadArraysByTypeAndStrides) {
    const Vocabulary v = {{1, "a"}, {2, "b"}, {3, "c"}};
    const std::vector<int> ids = {1, 1, 0, 1, 2, 3};
    for (auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16, MLMultiArrayDataType::float64}) {
        // Rows padded to 8 values: only the first 4 of each belong to the row.
        MLMultiArray a({1, 6, 4}, type, {64, 8, 1});
        for (int t = 0; t < 6; ++t)
            for (int k = 0; k < 8 && t * 8 + k < a.extentElements(); ++k)
                a.setValueAtOffset(t * 8 + k, k >= 4 ? 50.0 : (k == ids[t] ? 1.0 : -5.0));
        EXPECT_EQ(ctcGreedyDecode(a, v, 0), "aabc");
        EXPECT_EQ(ctcBeamSearch(a, v, nullptr, 4, 0, 0, 0, 3), "aabc");
        EXPECT_EQ(LogitsArgmax::argmaxPerFrame(a, 6), ids);
    }
}

TEST(CtcBeamSearch, EdgeCases) {
    const Vocabulary v = {{1, "a"}, {2, "b"}};
    const auto rows = oneHot({1, 0, 2}, 3);
    EXPECT_EQ(ctcBeamSearch(std::vector<std::vector<float>>{}, v, nullptr, 4, 0, 0, 0, 2), "");
    EXPECT_EQ(ctcBeamSearch(std::vector<std::vector<float>>{{}}, v, nullptr, 4, 0, 0, 0, 2), "");
    EXPECT_EQ(ctcBeamSearch(rows, v, nullptr, 0, 0, 0, 0, 2), "");
    EXPECT_EQ(ctcBeamSearch(rows, v, nullptr, -3, 0, 0, 0, 2), "");
    EXPECT_EQ(ctcBeamSearch(rows, v, nullptr, 4, 0, 0, 0, -1), "");  // no candidates: blanks only
    // A short row scores its missing tokens -infinity.
    EXPECT_EQ(ctcBeamSearch(std::vector<std::vector<float>>{{-1, -2, -3}, {-5, -0.1f}}, v, nullptr, 4, 0, 0, 0, 2), "a");
    // A blank outside the rows scores -infinity.
    EXPECT_EQ(ctcBeamSearch(oneHot({1, 1}, 3), v, nullptr, 4, 0, 0, 7, 3), "a");
}

TEST(CtcBeamSearch, LanguageModelScoresWordsWhenTheNextWordStartsAndAtTheEnd) {
    // "▁" alone closes a word and starts an empty one.
    const Vocabulary v = {{1, W + "ca"}, {2, "t"}, {3, W}, {4, W + "dog"}};
    ARPALanguageModel lm;
    lm.unigrams["cat"] = {-1, 0};
    lm.unigrams["dog"] = {-3, 0};
    // Scores: cat closed by "▁" (bonus + weight x -1), then dog at the end after cat (-3).
    const auto rows = oneHot({1, 2, 3, 4}, 5);
    EXPECT_EQ(ctcBeamSearch(rows, v, &lm, 2, 1, 0, 0, 4), "cat  dog");
}

// Log-softmax rows from seeded random logits.
std::vector<std::vector<float>> randomRows(unsigned seed, int T, int V, float sharpness) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal(0, 1);
    std::vector<std::vector<float>> rows;
    for (int t = 0; t < T; ++t) {
        std::vector<float> r(static_cast<std::size_t>(V));
        for (auto& x : r) x = sharpness * normal(rng);
        float m = *std::max_element(r.begin(), r.end()), sum = 0;
        for (float x : r) sum += std::exp(x - m);
        for (auto& x : r) x = x - m - std::log(sum);
        rows.push_back(r);
    }
    return rows;
}

struct BeamJob {
    std::vector<std::vector<float>> rows;
    Vocabulary vocabulary;
    std::string arpa;  // empty: no language model
    int width;
    float lmWeight;
    float bonus;
    int blank;
    int candidates;
};

// The reference's text for every job, in one run.
std::vector<std::string> referenceBeams(const Scratch& dir, const std::vector<BeamJob>& jobs) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& j : jobs) {
        nlohmann::json job;
        job["rows"] = j.rows;
        job["vocabulary"] = nlohmann::json::object();
        for (const auto& [id, piece] : j.vocabulary) job["vocabulary"][std::to_string(id)] = piece;
        job["arpa"] = j.arpa;
        job["width"] = j.width;
        job["lmWeight"] = j.lmWeight;
        job["wordBonus"] = j.bonus;
        job["blank"] = j.blank;
        job["candidates"] = j.candidates;
        list.push_back(job);
    }
    const auto path = dir.write("jobs.json", list.dump());
    std::istringstream out(testing_ctc::capture(testing_ctc::referenceCommand("beam", path)));
    std::vector<std::string> texts;
    for (std::string line; std::getline(out, line);) texts.push_back(line);
    return texts;
}

std::string ours(const BeamJob& j, const ARPALanguageModel& lm) {
    return ctcBeamSearch(j.rows, j.vocabulary, j.arpa.empty() ? nullptr : &lm, j.width, j.lmWeight, j.bonus, j.blank,
                         j.candidates);
}

TEST(CtcBeamSearch, AgreesWithAnIndependentReference) {
    Scratch dir;
    const auto arpa = testing_ctc::buildBigramModel(dir);
    const auto lm = ARPALanguageModel::load(arpa);
    const Vocabulary v = {{0, "<blank>"}, {1, W + "the"}, {2, W + "c"},   {3, "at"},       {4, W + "d"},
                          {5, "og"},      {6, W + "sat"}, {7, W + "on"},  {8, W + "m"},    {9, W + "a"},
                          {10, "s"},      {11, W + "log"}, {12, W + "k"}, {13, W + "and"}};
    struct Setting {
        int width;
        float lmWeight;
        float bonus;
        int candidates;
    };
    const std::vector<Setting> settings = {{1, 0, 0, 14}, {4, 0, 0, 8},  {8, 0, 0, 14},   {4, 0.5f, 0, 8},
                                           {8, 0.5f, 0, 14}, {8, 0.5f, 1.5f, 14}, {1, 0.5f, 0.7f, 8}};
    std::vector<BeamJob> jobs;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const auto rows = randomRows(seed, 24, 14, 2.5f);
        for (const auto& s : settings) {
            const bool withLm = s.lmWeight != 0 || s.bonus != 0;
            jobs.push_back({rows, v, withLm ? arpa.string() : "", s.width, s.lmWeight, s.bonus, 0, s.candidates});
        }
    }
    const auto expected = referenceBeams(dir, jobs);
    ASSERT_EQ(expected.size(), jobs.size());
    std::set<std::string> distinct;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE("job " + std::to_string(i));
        EXPECT_EQ(ours(jobs[i], lm), expected[i]);
        distinct.insert(expected[i]);
    }
    EXPECT_GT(distinct.size(), 6u);  // the settings do lead to different texts
}

TEST(CtcBeamSearch, OnlyTheLanguageModelSeparatesAcousticTwins) {
    Scratch dir;
    const auto arpa = testing_ctc::buildBigramModel(dir);
    const auto lm = ARPALanguageModel::load(arpa);
    // "▁cat" and "▁kat" score the same in every frame; the corpus has "the cat" far more often.
    const Vocabulary v = {{0, "<blank>"}, {1, W + "kat"}, {2, W + "cat"}, {3, W + "the"}, {4, W + "sat"}};
    std::vector<std::vector<float>> rows = {{-3, -9, -9, -0.1f, -9}, {-0.1f, -9, -9, -3, -9},
                                            {-3, -0.8f, -0.8f, -9, -9}, {-0.1f, -9, -9, -9, -3},
                                            {-3, -9, -9, -9, -0.1f}};
    // Without a model the tie goes to the first-reached (lower id) twin.
    EXPECT_EQ(ctcBeamSearch(rows, v, nullptr, 8, 0, 0, 0, 4), "the kat sat");
    EXPECT_EQ(ctcBeamSearch(rows, v, &lm, 8, 0.5f, 0, 0, 4), "the cat sat");
    EXPECT_EQ(referenceBeams(dir, {{rows, v, arpa.string(), 8, 0.5f, 0, 0, 4}}), std::vector<std::string>{"the cat sat"});
}

TEST(LogitsArgmax, LeadingRowsAndCounts) {
    MLMultiArray a({1, 3, 2}, MLMultiArrayDataType::float16);
    for (int i = 0; i < 6; ++i) a[i] = i * 0.5;
    EXPECT_EQ(LogitsArgmax::leadingRows(a, 10), (std::vector<std::vector<float>>{{0, 0.5f}, {1, 1.5f}, {2, 2.5f}}));
    EXPECT_EQ(LogitsArgmax::leadingRows(a, 2).size(), 2u);
    EXPECT_TRUE(LogitsArgmax::leadingRows(a, 0).empty());
    EXPECT_TRUE(LogitsArgmax::leadingRows(a, -1).empty());
    // Never past the array: asking for more frames than it has gives what it has.
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(a, 7), (std::vector<int>{1, 1, 1}));
    EXPECT_TRUE(LogitsArgmax::argmaxPerFrame(MLMultiArray({4}, MLMultiArrayDataType::float32), 4).empty());
}

TEST(CtcMath, LogAddExp) {
    EXPECT_EQ(logAddExp(-kInf, -2.0f), -2.0f);
    EXPECT_EQ(logAddExp(-3.0f, -kInf), -3.0f);
    EXPECT_EQ(logAddExp(-kInf, -kInf), -kInf);
    EXPECT_NEAR(logAddExp(std::log(0.25f), std::log(0.5f)), std::log(0.75f), 1e-6);
    EXPECT_NEAR(logAddExp(-1000.0f, -1000.0f), -1000.0f + std::log(2.0f), 1e-3);
}

}  // namespace
}  // namespace zov::speech
