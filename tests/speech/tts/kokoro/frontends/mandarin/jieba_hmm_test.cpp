#include "speech/tts/kokoro/frontends/mandarin/jieba_hmm.hpp"

#include <gtest/gtest.h>

namespace zov::speech {
namespace {

using Tables = MandarinJiebaHmmTables;
using Row = Tables::Row;
constexpr double no = -1000.0;  // exact as a 32-bit float

// Start in begin or single; begin -> middle/end, middle -> middle/end, end/single -> begin/single.
Tables tables(std::map<char32_t, Row> emit) {
    return Tables({-0.5, no, no, -1.0}, {Row{no, -1.0, -0.5, no}, Row{no, -1.0, -0.5, no}, Row{-0.5, no, no, -1.0},
                                         Row{-0.5, no, no, -1.0}},
                  std::move(emit));
}

TEST(MandarinJiebaHmm, SegmentsByTheTables) {
    // 中 likes to begin a word, 国 to end one, 人 to stand alone.
    const MandarinJiebaHmm hmm(tables({{U'中', {-0.1, -9, -9, -5}},
                                       {U'国', {-9, -9, -0.1, -5}},
                                       {U'人', {-9, -9, -9, -0.1}},
                                       {U'民', {-9, -0.1, -9, -9}}}));
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"", {}},
        {"中", {"中"}},
        {"中国人", {"中国", "人"}},
        {"人中国", {"人", "中国"}},
        {"中民民国人人", {"中民民国", "人", "人"}},
        {"中国中", {"中国", "中"}},  // the last character never begins a word
    };
    for (const auto& [text, words] : cases) EXPECT_EQ(hmm.segment(text), words) << text;
    EXPECT_EQ(MandarinJiebaHmm(Tables({0, 0, 0, 0}, {}, {})).segment("x"), std::vector<std::string>{"x"});
}

TEST(MandarinJiebaHmm, TiesGoToTheFirstListedAndToEnd) {
    // Everything equal: the last character ends a word, end comes from begin
    // (listed before middle), begin from end (listed before single).
    const MandarinJiebaHmm flat(Tables({0, 0, 0, 0}, {Row{0, 0, 0, 0}, Row{0, 0, 0, 0}, Row{0, 0, 0, 0}, Row{0, 0, 0, 0}}, {}));
    EXPECT_EQ(flat.segment("abcd"), (std::vector<std::string>{"ab", "cd"}));
    // Unknown characters score alike in every state, so start and trans decide;
    // here B-E-S, S-B-E and B-M-E tie and the predecessor order picks S-B-E.
    EXPECT_EQ(MandarinJiebaHmm(tables({})).segment("甲乙丙"), (std::vector<std::string>{"甲", "乙丙"}));
}

TEST(MandarinJiebaHmmTables, FilesRoundTripAndBadSizes) {
    const Tables t = tables({{U'中', {-0.25, -9, -9, -5}}, {U'a', {-1, -2, -3, -4}}});
    const auto e = t.encoded();
    EXPECT_EQ(e.start.size(), 16u);
    EXPECT_EQ(e.trans.size(), 64u);
    EXPECT_EQ(e.emit.size(), 40u);
    EXPECT_EQ(e.emit[0], 'a');  // ascending by scalar
    EXPECT_EQ(Tables(e.start, e.trans, e.emit), t);
    EXPECT_TRUE(Tables(e.start, e.trans, "").emit().empty());

    const std::string d800 = std::string("\x00\xD8\x00\x00", 4) + std::string(16, '\0');
    const std::tuple<std::string, std::string, std::string, const char*> bad[] = {
        {e.start.substr(0, 15), e.trans, e.emit, "Jieba HMM table start has size 15 bytes, expected 16"},
        {e.start + "x", e.trans, e.emit, "Jieba HMM table start has size 17 bytes, expected 16"},
        {e.start, e.trans + "x", e.emit, "Jieba HMM table trans has size 65 bytes, expected 64"},
        {e.start, e.trans, e.emit + "x", "Jieba HMM table emit (size not a multiple of 20) is truncated"},
        {e.start, e.trans, e.emit.substr(0, 20) + "1", "Jieba HMM table emit (size not a multiple of 20) is truncated"},
        {e.start, e.trans, d800, "Jieba HMM table emit codepoint U+D800 is truncated"},
        {e.start, e.trans, std::string("\x00\x00\x11\x00", 4) + std::string(16, '\0'),
         "Jieba HMM table emit codepoint U+110000 is truncated"},
    };
    for (const auto& [start, trans, emit, message] : bad) {
        try {
            Tables x(start, trans, emit);
            ADD_FAILURE() << message;
        } catch (const Tables::LoadError& err) {
            EXPECT_STREQ(err.what(), message);
        }
    }
}

}  // namespace
}  // namespace zov::speech
