// The pipeline on real readings: "pinyin_single.bin" made from the Unihan
// readings (kMandarin first, then the kHanyuPinyin readings after it), a hand
// list of a few dozen phrases, and poems compared with espeak-ng's Mandarin
// pinyin voice.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <unistd.h>

#include "platform/text/text.hpp"
#include "speech/tts/kokoro/frontends/mandarin/characters.hpp"
#include "speech/tts/kokoro/frontends/mandarin/mandarin_g2p.hpp"
#include "tests/speech/tts/kokoro/frontends/mandarin/mandarin_fixture.hpp"
#include "tests/shell_quote.hpp"
#include "tests/temp_folder.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;

const char* const kUnihan = "/usr/share/unicode/Unihan_Readings.txt.bz2";
const char* const kPoems = "/usr/share/games/fortunes/tang300";

std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

void addReading(std::vector<std::string>& list, const std::string& r) {
    if (!r.empty() && std::find(list.begin(), list.end(), r) == list.end()) list.push_back(r);
}

void putReading(std::string& out, const std::string& r) {
    out.push_back(static_cast<char>(r.size()));
    out += r;
}

// Every character's readings: kMandarin's, then kHanyuPinyin's ("loc,loc:r,r loc:r").
std::string singlesFromUnihan() {
    std::map<std::uint32_t, std::vector<std::string>> mandarin, hanyu;
    std::istringstream lines(commandOutput(std::string("bzcat ") + kUnihan));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("U+", 0) != 0) continue;
        std::istringstream fields(line);
        std::string code, key, value;
        std::getline(fields, code, '\t');
        std::getline(fields, key, '\t');
        std::getline(fields, value);
        const auto cp = static_cast<std::uint32_t>(std::stoul(code.substr(2), nullptr, 16));
        std::istringstream values(value);
        if (key == "kMandarin") {
            for (std::string r; values >> r;) addReading(mandarin[cp], r);
        } else if (key == "kHanyuPinyin") {
            for (std::string entry; values >> entry;) {
                std::istringstream readings(entry.substr(entry.find(':') + 1));
                for (std::string r; std::getline(readings, r, ',');) addReading(hanyu[cp], r);
            }
        }
    }
    std::string out;
    for (auto& [cp, list] : mandarin) {
        for (const auto& r : hanyu[cp]) addReading(list, r);
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(cp >> (8 * k) & 0xFF));
        out.push_back(static_cast<char>(std::min<std::size_t>(list.size(), 255)));
        for (std::size_t k = 0; k < list.size() && k < 255; ++k) putReading(out, list[k]);
    }
    return out;
}

std::string phrasesFile() {
    const std::pair<const char*, std::vector<std::string>> phrases[] = {
        {"世界", {"shì", "jiè"}},   {"你好", {"nǐ", "hǎo"}},     {"中国", {"zhōng", "guó"}},  {"银行", {"yín", "háng"}},
        {"我们", {"wǒ", "men"}},    {"他们", {"tā", "men"}},     {"什么", {"shén", "me"}},    {"没有", {"méi", "yǒu"}},
        {"一个", {"yí", "gè"}},     {"不是", {"bú", "shì"}},     {"知道", {"zhī", "dào"}},    {"可以", {"kě", "yǐ"}},
        {"时候", {"shí", "hòu"}},   {"这个", {"zhè", "gè"}},     {"朋友", {"péng", "you"}},   {"学生", {"xué", "sheng"}},
        {"故乡", {"gù", "xiāng"}},  {"明月", {"míng", "yuè"}},   {"长安", {"cháng", "ān"}},   {"长城", {"cháng", "chéng"}},
        {"重要", {"zhòng", "yào"}}, {"行人", {"xíng", "rén"}},   {"音乐", {"yīn", "yuè"}},    {"快乐", {"kuài", "lè"}},
        {"觉得", {"jué", "de"}},    {"睡觉", {"shuì", "jiào"}},  {"还是", {"hái", "shì"}},    {"东西", {"dōng", "xi"}},
        {"少年", {"shào", "nián"}}, {"将军", {"jiāng", "jūn"}},  {"万里", {"wàn", "lǐ"}},     {"天下", {"tiān", "xià"}},
    };
    std::string out;
    for (const auto& [key, readings] : phrases) {
        const std::string k = key;
        out.push_back(static_cast<char>(k.size() & 0xFF));
        out.push_back(static_cast<char>(k.size() >> 8));
        out += k;
        out.push_back(static_cast<char>(readings.size()));
        for (const auto& r : readings) putReading(out, r);
    }
    return out;
}

class MandarinRealReadings : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!fs::exists(kUnihan) || !fs::exists(kPoems)) return;
        const fs::path dir = fs::temp_directory_path() / ("zov_mandarin_real_" + std::to_string(::getpid()));
        test::writeFile(dir / "pinyin_single.bin", singlesFromUnihan());
        test::writeFile(dir / "pinyin_phrases.bin", phrasesFile());
        dict_ = new MandarinPinyinDict(MandarinPinyinDict::load(dir / "pinyin_single.bin", dir / "pinyin_phrases.bin"));
        fs::remove_all(dir);
    }
    static void TearDownTestSuite() {
        delete dict_;
        dict_ = nullptr;
    }
    void SetUp() override {
        if (!dict_) GTEST_SKIP() << "unicode-data or fortunes-zh is not installed (scripts/setup)";
    }
    static MandarinPinyinDict* dict_;
};

MandarinPinyinDict* MandarinRealReadings::dict_ = nullptr;

TEST_F(MandarinRealReadings, ReadsAGreeting) {
    EXPECT_GT(dict_->singles().size(), 20000u);
    const MandarinG2P g2p(*dict_, MandarinCustomLexicon::empty());
    EXPECT_EQ(g2p.phonemize("你好，世界"), "ㄋㄧ2ㄏㄠ3,ㄕ十4ㄐㄝ4");
    EXPECT_EQ(g2p.phonemize("2024年3月5日"), "ㄦ4ㄌ应2ㄦ4ㄙㄭ4ㄋ言2ㄙㄢ1月4ㄨ3ㄖ十4");
}

// The tones of our output, one per syllable (each syllable ends in its digit).
std::vector<int> ourTones(const std::string& phonemes) {
    std::vector<int> tones;
    for (char c : phonemes)
        if (c >= '1' && c <= '5') tones.push_back(c - '0');
    return tones;
}

// espeak-ng writes a pitch contour per syllable: 55, 35, 21 or 214, 51.
std::vector<int> espeakTones(const std::string& line) {
    std::vector<int> tones;
    std::size_t p = 0;
    while (p < line.size()) {
        const std::size_t end = std::min(line.find("_|", p), line.size());
        const std::string syllable = line.substr(p, end - p);
        std::string digits;
        for (char c : syllable)
            if (c >= '0' && c <= '9') digits += c;
        if (!syllable.empty() && syllable.find_first_not_of(' ') != std::string::npos)
            tones.push_back(digits == "55" ? 1 : digits == "35" ? 2 : (digits == "21" || digits == "214") ? 3 : digits == "51" ? 4 : 5);
        p = end + 2;
    }
    return tones;
}

TEST_F(MandarinRealReadings, PoemTonesAgreeWithEspeak) {
    // Clauses of the first poems whose every character has a reading.
    std::vector<std::vector<std::string>> clauses;
    std::ifstream poems(kPoems);
    for (std::string line; std::getline(poems, line) && clauses.size() < 400;) {
        if (line.find('\x1b') != std::string::npos || line == "%") continue;
        std::vector<std::string> clause;
        for (const auto& c : mandarin::characters(line + "。")) {
            const auto it = dict_->singles().find(static_cast<std::uint32_t>(mandarin::firstScalar(c)));
            if (MandarinG2P::looksLikeHanzi(c) && it != dict_->singles().end() && !it->second.empty()) {
                clause.push_back(c);
                continue;
            }
            if (clause.size() >= 4) clauses.push_back(clause);
            clause.clear();
        }
    }
    ASSERT_GT(clauses.size(), 100u);
    const fs::path file = fs::temp_directory_path() / ("zov_mandarin_poems_" + std::to_string(::getpid()) + ".txt");
    {
        std::ofstream out(file);
        for (const auto& c : clauses) out << mandarin::joined(c, 0, c.size()) << ".\n";  // one output line each
    }
    std::istringstream espeak(commandOutput(test_support::espeakNg() + " -v cmn-latn-pinyin -x -q -f " + test_support::shellQuoted(file)));
    fs::remove(file);

    const MandarinG2P g2p(*dict_, MandarinCustomLexicon::empty());
    std::size_t compared = 0, agreed = 0, aligned = 0;
    std::ostringstream mismatches;
    for (const auto& clause : clauses) {
        std::string line;
        if (!std::getline(espeak, line)) break;
        const auto theirs = espeakTones(line);
        const auto ours = ourTones(g2p.phonemize(mandarin::joined(clause, 0, clause.size())));
        if (theirs.size() != clause.size() || ours.size() != clause.size()) continue;
        ++aligned;
        for (std::size_t k = 0; k < clause.size(); ++k) {
            const auto& readings = dict_->singles().at(static_cast<std::uint32_t>(mandarin::firstScalar(clause[k])));
            if (clause[k] == "不" || clause[k] == "一" || readings.size() > 1) continue;
            ++compared;
            if (ours[k] == theirs[k]) ++agreed;
            else mismatches << clause[k] << " in " << mandarin::joined(clause, 0, clause.size()) << ": ours " << ours[k]
                            << ", espeak-ng " << theirs[k] << "\n";
        }
    }
    ASSERT_GT(aligned, clauses.size() / 2);
    ASSERT_GT(compared, 500u);
    const double rate = static_cast<double>(agreed) / static_cast<double>(compared);
    std::cout << "tones agreeing with espeak-ng: " << agreed << " of " << compared << " (" << rate * 100 << " %)\n"
              << "mismatches:\n" << mismatches.str();
    EXPECT_GE(rate, 0.9);
}

}  // namespace
}  // namespace zov::speech
