#include "speech/tts/kokoro/frontends/mandarin/pinyin_dict.hpp"

#include <gtest/gtest.h>

namespace zov::speech {
namespace {

using Dict = MandarinPinyinDict;

std::string reading(const std::string& r) { return std::string(1, static_cast<char>(r.size())) + r; }

std::string single(char32_t cp, const std::vector<std::string>& readings) {
    std::string out;
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(cp >> (8 * k) & 0xFF));
    out.push_back(static_cast<char>(readings.size()));
    for (const auto& r : readings) out += reading(r);
    return out;
}

std::string phrase(const std::string& key, const std::vector<std::string>& readings) {
    std::string out{static_cast<char>(key.size() & 0xFF), static_cast<char>(key.size() >> 8)};
    out += key;
    out.push_back(static_cast<char>(readings.size()));
    for (const auto& r : readings) out += reading(r);
    return out;
}

std::string truncation(std::string_view data, bool singles) {
    try {
        singles ? (void)Dict::parseSingles(data) : (void)Dict::parsePhrases(data);
    } catch (const Dict::LoadError& e) {
        EXPECT_EQ(std::string(e.what()), "Mandarin G2P dict " + e.where() + " is truncated");
        return e.where();
    }
    return "parsed";
}

TEST(MandarinPinyinDict, ParsesRecordsLastOneWinning) {
    const auto singles = Dict::parseSingles(single(0x4E2D, {"zhōng", "zhòng"}) + single(0x4E86, {"le"}) +
                                            single(0x4E86, {"liǎo", ""}) + single(0x4E00, {}));
    EXPECT_EQ(singles.at(0x4E2D), (std::vector<std::string>{"zhōng", "zhòng"}));
    EXPECT_EQ(singles.at(0x4E86), (std::vector<std::string>{"liǎo", ""}));
    EXPECT_TRUE(singles.at(0x4E00).empty());
    EXPECT_EQ(Dict::parseSingles(std::string("\x2D\x4E\x00\x00\x00", 5)).count(0x4E2D), 1u);

    std::vector<std::string> many(255, "a");
    const auto phrases = Dict::parsePhrases(phrase("中国", {"zhōng", "guó"}) + phrase("一路顺风", {"yī", "lù", "shùn", "fēng"}) +
                                            phrase("中国", {"zhòng", "guó"}) + phrase("多", many));
    EXPECT_EQ(phrases.at("中国"), (std::vector<std::string>{"zhòng", "guó"}));
    EXPECT_EQ(phrases.at("多").size(), 255u);
    const Dict dict(phrases, singles);
    EXPECT_EQ(dict.maxPhraseCharCount(), 4);
    EXPECT_EQ(Dict({}, {}).maxPhraseCharCount(), 1);
    EXPECT_TRUE(Dict::parseSingles("").empty());
    EXPECT_TRUE(Dict::parsePhrases("").empty());
}

TEST(MandarinPinyinDict, EveryTruncation) {
    const std::string good = single(0x4E2D, {"zhōng"});
    const std::tuple<std::string, bool, const char*> cases[] = {
        {good.substr(0, 4), true, "singles"},
        {good + good.substr(0, 3), true, "singles"},
        {good.substr(0, 5), true, "singles pinyin"},
        {good.substr(0, good.size() - 1), true, "singles pinyin payload"},
        {single(0x4E2D, {"\xC3\x28"}), true, "singles pinyin utf8"},
        {"\x03\x00", false, "phrases"},
        {std::string("\x06\x00", 2) + "中国", false, "phrases payload"},
        {std::string("\x02\x00\xC3\x28\x00", 5), false, "phrases utf8"},
        {phrase("中国", {"zhōng", "guó"}).substr(0, 9), false, "phrases pinyin"},
        {phrase("中国", {"zhōng"}).substr(0, 11), false, "phrases pinyin payload"},
        {phrase("中国", {"\xFF"}), false, "phrases pinyin utf8"},
    };
    for (const auto& [data, singles, where] : cases) EXPECT_EQ(truncation(data, singles), where) << where;
}

}  // namespace
}  // namespace zov::speech
