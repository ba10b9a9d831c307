#include "speech/tts/kokoro/frontends/japanese/tokenizer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "platform/text/text.hpp"
#include "speech/tts/kokoro/frontends/japanese/cutlet.hpp"
#include "tests/speech/tts/kokoro/frontends/mecab_fixture.hpp"

namespace zov::speech {
namespace {

using Word = JapaneseTokenizer::Word;

JapaneseTokenizer tinyTokenizer(const test::ScratchFolder& dir, const std::string& csv, const std::string& name = "dic") {
    const auto out = dir.path() / name;
    EXPECT_TRUE(test::compileTinyDictionary(dir, out, csv)) << "mecab-utils missing";
    return JapaneseTokenizer{std::make_shared<const JapaneseMecabDictionary>(out)};
}

std::vector<std::string> surfaces(const std::vector<Word>& words) {
    std::vector<std::string> out;
    for (const auto& w : words) out.push_back(w.surface);
    return out;
}

using Surfaces = std::vector<std::string>;

TEST(JapaneseTokenizer, CheapestPathOverWordsAndUnknownCandidates) {
    test::ScratchFolder dir("jatok");
    const auto tokenizer = tinyTokenizer(dir,
                                         "東京,1,1,100,名詞,トーキョー,トウキョウ\n東,1,1,300,名詞,ヒガシ,ヒガシ\n"
                                         "京,1,1,300,名詞,キョー,キョウ\nです,0,0,50,助動詞,デス,デス\n"
                                         "記,1,1,100,名詞,*,*\nカタ,1,1,500,名詞,カタ,カタ\n");
    EXPECT_TRUE(tokenizer.tokenize("").empty());
    EXPECT_TRUE(tokenizer.tokenize(" \u3000 ").empty());

    const auto words = tokenizer.tokenize("東京です");
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], (Word{"東京", "トーキョー", "トウキョウ", 2, false}));
    EXPECT_EQ(words[1], (Word{"です", "デス", "デス", 6, false}));

    const std::pair<const char*, Surfaces> rows[] = {
        {"東京 です", {"東京", "です"}},
        {"東京\u3000です", {"東京", "です"}},
        {" 東京です ", {"東京", "です"}},
        {"€€", {"€", "€"}},                // neither group nor length: one character each
        {"カタカナ", {"カタカナ"}},        // the katakana run, cheaper than the word plus a run
        {"東京カナ", {"東京", "カナ"}},
        {"京東", {"京", "東"}},
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(surfaces(tokenizer.tokenize(text)), expected) << text;

    const auto unknown = tokenizer.tokenize("カタカナ");
    EXPECT_EQ(unknown.at(0), (Word{"カタカナ", "", "", 7, true}));
    EXPECT_EQ(tokenizer.tokenize("記").at(0), (Word{"記", "", "", 2, false}));
    // Invalid bytes stay within the surfaces as replacement characters.
    const auto bad = tokenizer.tokenize("東\xff京");
    EXPECT_EQ(surfaces(bad), (Surfaces{"東", "\xEF\xBF\xBD", "京"}));
}

TEST(JapaneseTokenizer, KanjiRunsTakeUpToTwoCharacterPrefixesAndTiesKeepTheFirstPredecessor) {
    test::ScratchFolder dir("jatok");
    // No entry for these kanji: one- and two-character unknown words are the candidates.
    const auto kanji = tinyTokenizer(dir, "東,1,1,300,名詞,ヒガシ,ヒガシ\n", "kanji");
    EXPECT_EQ(surfaces(kanji.tokenize("漢字")), (Surfaces{"漢字"}));
    // 漢字+語 and 漢+字語 cost the same; 字語 was made first, so it ends the path.
    EXPECT_EQ(surfaces(kanji.tokenize("漢字語")), (Surfaces{"漢", "字語"}));

    // あい (ending at 6) is met before い (ending at 6) and both give う the same total.
    const std::string base = "あ,1,1,100,名詞,ア,ア\nい,1,1,100,名詞,イ,イ\nう,1,1,100,名詞,ウ,ウ\n";
    EXPECT_EQ(surfaces(tinyTokenizer(dir, base + "あい,1,1,200,名詞,アイ,アイ\n", "tie").tokenize("あいう")),
              (Surfaces{"あい", "う"}));
    EXPECT_EQ(surfaces(tinyTokenizer(dir, base + "あい,1,1,201,名詞,アイ,アイ\n", "dear").tokenize("あいう")),
              (Surfaces{"あ", "い", "う"}));
}

// The installed dictionary sources with features rewritten to "POS,pron,kana".
bool compileRewrittenIpadic(const std::filesystem::path& out) {
    const std::string script =
        "set -e; S=/usr/share/mecab/dic/ipadic; D='" + out.string() +
        "'; mkdir -p \"$D/src\" \"$D/dic\"; "
        "for f in $S/*.csv; do iconv -f euc-jp -t utf-8 \"$f\" | "
        "awk -F, 'BEGIN{OFS=\",\"} {print $1,$2,$3,$4,$5,$13,$12}' > \"$D/src/$(basename \"$f\")\"; done; "
        "for f in char.def matrix.def left-id.def right-id.def rewrite.def pos-id.def feature.def; do "
        "iconv -f euc-jp -t utf-8 $S/$f > \"$D/src/$f\"; done; "
        "iconv -f euc-jp -t utf-8 $S/unk.def | awk -F, 'BEGIN{OFS=\",\"} {print $1,$2,$3,$4,$5,\"*\",\"*\"}' > "
        "\"$D/src/unk.def\"; "
        "printf 'cost-factor = 800\\nbos-feature = BOS/EOS,*,*\\n' | tee \"$D/src/dicrc\" > \"$D/dic/dicrc\"; " +
        std::string(test::kMecabDictIndex) + " -d \"$D/src\" -o \"$D/dic\" -f utf-8 -t utf-8 >/dev/null 2>&1";
    return std::system(script.c_str()) == 0;
}

// A few hundred lines of running Japanese text from the Japanese manual pages.
std::vector<std::string> manualSentences(std::size_t wanted) {
    const std::string raw = test::commandOutput(
        "for f in $(ls /usr/share/man/ja/man1/*.gz | sort); do zcat \"$f\"; done | "
        "grep -v '^[.'\"'\"']' | grep -v '\\\\' | head -20000");
    std::vector<std::string> out;
    std::set<std::string> seen;
    std::istringstream in(raw);
    for (std::string line; std::getline(in, line) && out.size() < wanted;) {
        if (!text::isValidUtf8(line) || text::codePointCount(line) < 8 || !seen.insert(line).second) continue;
        std::size_t kana = 0;
        bool plain = true;
        for (char32_t c : text::toUtf32(line)) {
            if (c >= 0x3041 && c <= 0x30FF) ++kana;
            // Tabs and ideographic spaces are read as white space here but as symbols there.
            plain = plain && c != U'\t' && c != 0x3000 && c != 0xD0;
        }
        if (plain && kana >= 3) out.push_back(line);
    }
    return out;
}

TEST(JapaneseTokenizer, AgreesWithTheReferenceAnalyserOnManualPages) {
    test::ScratchFolder dir("jaref");
    ASSERT_TRUE(compileRewrittenIpadic(dir.path())) << "mecab-ipadic or mecab-utils missing";
    const auto dic = dir.path() / "dic";
    const auto sentences = manualSentences(300);
    ASSERT_GE(sentences.size(), 200u) << "manpages-ja missing";

    std::string input;
    for (const auto& s : sentences) input += s + "\n";
    const auto file = dir.write("sentences.txt", input);
    const std::string reference = test::commandOutput("mecab -d '" + dic.string() +
                                                      "' -F '%m\\t%f[1]\\t%f[2]\\n' -U '%m\\t*\\t*\\n' -E 'EOS\\n' '" +
                                                      file.string() + "'");
    std::vector<std::vector<Word>> expected(1);
    std::istringstream in(reference);
    for (std::string line; std::getline(in, line);) {
        if (line == "EOS") {
            expected.emplace_back();
            continue;
        }
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(!f.empty() && x == "*" ? "" : x);
        f.resize(3);
        expected.back().push_back({f[0], f[1], f[2], 0, false});
    }
    expected.pop_back();
    ASSERT_EQ(expected.size(), sentences.size());

    const JapaneseTokenizer tokenizer{std::make_shared<const JapaneseMecabDictionary>(dic)};
    std::size_t agreed = 0;
    std::string disagreements;
    std::string strangePhonemes;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        std::vector<Word> ours;
        for (auto w : tokenizer.tokenize(sentences[i])) ours.push_back({w.surface, w.pron, w.kana, 0, false});
        if (ours == expected[i]) ++agreed;
        else disagreements += "  " + sentences[i] + "\n";

        // Phonemes hold only kana-table symbols, punctuation and ASCII.
        const std::string phonemes = JapaneseCutlet::phonemize(sentences[i], tokenizer, {});
        for (char32_t c : text::toUtf32(phonemes)) {
            static const std::u32string symbols = U"çɕɡɨɯɲɸɾʣʥʦʨʲβᵝ—“”ːʔɴŋ«»";
            if (c < 0x80 || symbols.find(c) != std::u32string::npos || text::isPunctuation(c)) continue;
            strangePhonemes += "  " + text::fromCodePoint(c) + " in " + sentences[i] + "\n";
        }
    }
    EXPECT_EQ(agreed, sentences.size()) << disagreements;
    EXPECT_EQ(strangePhonemes, "");
    std::printf("words and readings equal to the reference on %zu of %zu lines\n", agreed, sentences.size());
}

}  // namespace
}  // namespace zov::speech
