#include "speech/tts/kokoro/frontends/mandarin/pinyin_rules.hpp"

#include <map>
#include <set>
#include <stdexcept>

#include "platform/text/text.hpp"
#include "speech/tts/kokoro/frontends/mandarin/characters.hpp"

namespace zov::speech {

using MandarinPinyinNormalizer::Syllable;

namespace {

struct Mark {
    char base;
    int tone;  // 0: the letter sets no tone
};

const std::map<std::string, Mark>& toneMarks() {
    static const std::map<std::string, Mark> table = {
        {"ā", {'a', 1}}, {"á", {'a', 2}}, {"ǎ", {'a', 3}}, {"à", {'a', 4}}, {"ē", {'e', 1}}, {"é", {'e', 2}},
        {"ě", {'e', 3}}, {"è", {'e', 4}}, {"ī", {'i', 1}}, {"í", {'i', 2}}, {"ǐ", {'i', 3}}, {"ì", {'i', 4}},
        {"ō", {'o', 1}}, {"ó", {'o', 2}}, {"ǒ", {'o', 3}}, {"ò", {'o', 4}}, {"ū", {'u', 1}}, {"ú", {'u', 2}},
        {"ǔ", {'u', 3}}, {"ù", {'u', 4}}, {"ǖ", {'v', 1}}, {"ǘ", {'v', 2}}, {"ǚ", {'v', 3}}, {"ǜ", {'v', 4}},
        {"ü", {'v', 0}}, {"ń", {'n', 2}}, {"ň", {'n', 3}}, {"ǹ", {'n', 4}}, {"ḿ", {'m', 2}},
    };
    return table;
}

const std::set<std::string>& mustErhua() {
    static const std::set<std::string> words = {"小院儿", "胡同儿", "范儿",   "老汉儿",
                                                "撒欢儿", "寻老礼儿", "妥妥儿", "媳妇儿"};
    return words;
}

const std::set<std::string>& notErhua() {
    static const std::set<std::string> words = {
        "虐儿", "为儿",   "护儿",   "瞒儿",   "救儿",   "替儿",   "有儿",   "一儿",   "我儿",   "俺儿",   "妻儿",
        "拐儿", "聋儿",   "乞儿",   "患儿",   "幼儿",   "孤儿",   "婴儿",   "婴幼儿", "连体儿", "脑瘫儿", "流浪儿",
        "体弱儿", "混血儿", "蜜雪儿", "舫儿", "祖儿",   "美儿",   "应采儿", "可儿",   "侄儿",   "孙儿",   "侄孙儿",
        "女儿", "男儿",   "红孩儿", "花儿",   "虫儿",   "马儿",   "鸟儿",   "猪儿",   "猫儿",   "狗儿",   "少儿"};
    return words;
}

// Every maximal run of two or more third tones in [from, to) keeps only its last.
void thirdToneRuns(std::vector<Syllable>& s, std::size_t from, std::size_t to) {
    std::size_t i = from;
    while (i < to) {
        if (s[i].tone != 3) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < to && s[j].tone == 3) ++j;
        for (std::size_t k = i; k + 1 < j; ++k) s[k].tone = 2;
        i = j;
    }
}

void yiBeforeTone(Syllable& yi, int next) {
    if (next == 1 || next == 2 || next == 3) yi.tone = 4;
    else if (next == 4) yi.tone = 2;
}

}  // namespace

Syllable MandarinPinyinNormalizer::normalize(std::string_view pinyin) {
    std::string base;
    int tone = 5;
    for (const std::string& c : mandarin::characters(pinyin)) {
        const auto it = toneMarks().find(c);
        if (it == toneMarks().end()) {
            base += c;
            continue;
        }
        base += it->second.base;
        if (it->second.tone != 0) tone = it->second.tone;
    }
    return Syllable(std::move(base), tone);
}

std::optional<Syllable> MandarinPinyinNormalizer::parseDigitForm(std::string_view input) {
    auto chars = mandarin::characters(input);
    if (chars.empty()) return std::nullopt;
    const std::string last = chars.back();
    if (last.size() != 1 || last[0] < '1' || last[0] > '5') return std::nullopt;
    chars.pop_back();
    const auto rest = mandarin::characters(text::toLower(mandarin::joined(chars, 0, chars.size())));
    if (rest.empty()) return std::nullopt;
    std::string base;
    for (const std::string& c : rest) {
        if (c == "ü") base += 'v';
        else if (c.size() == 1 && c[0] >= 'a' && c[0] <= 'z') base += c;
        else return std::nullopt;
    }
    return Syllable(std::move(base), last[0] - '0');
}

bool MandarinErhua::isSuffix(const std::vector<std::string>& word, const std::vector<std::string>& preceding) {
    if (word.empty() || (word.back() != "儿" && word.back() != "兒")) return false;
    std::vector<std::string> chars;
    if (word.size() == 1) {
        if (preceding.empty()) return false;
        const std::size_t from = preceding.size() >= 2 ? preceding.size() - 2 : 0;
        chars.assign(preceding.begin() + static_cast<std::ptrdiff_t>(from), preceding.end());
        chars.push_back(word.back());
    } else {
        chars = word;
    }
    for (auto& c : chars)
        if (c == "兒") c = "儿";
    const std::string whole = mandarin::joined(chars, 0, chars.size());
    if (mustErhua().count(whole)) return true;
    for (std::size_t tail : {chars.size(), std::size_t{2}, std::size_t{3}}) {
        if (tail > chars.size()) continue;
        if (notErhua().count(mandarin::joined(chars, chars.size() - tail, tail))) return false;
    }
    return true;
}

void MandarinErhua::merge(std::vector<Syllable>& s) {
    if (s.size() < 2) return;
    std::size_t i = s.size() - 1;
    while (i >= 1) {
        if (s[i].base == "er" && s[i].isErhuaSuffix && !s[i - 1].base.empty() && s[i - 1].base != "er") {
            s[i - 1].erhua = true;
            s.erase(s.begin() + static_cast<std::ptrdiff_t>(i));
            if (i < 2) break;
            i -= 2;
        } else {
            --i;
        }
    }
}

void MandarinToneSandhi::apply(std::vector<Syllable>& s) {
    if (s.size() < 2) return;
    for (std::size_t j = 0; j + 1 < s.size(); ++j) {
        const int next = s[j + 1].tone;
        if (s[j].base == "bu" && s[j].tone == 4 && next == 4) s[j].tone = 2;
        else if (s[j].base == "yi" && s[j].tone == 1) yiBeforeTone(s[j], next);
    }
    thirdToneRuns(s, 0, s.size());
}

void MandarinToneSandhiPOS::apply(std::vector<Syllable>& s, const std::vector<std::pair<std::size_t, std::size_t>>& words,
                                  const std::vector<std::string>& tags) {
    if (words.size() != tags.size()) throw std::invalid_argument("tone sandhi: one tag per word is needed");
    for (const auto& [from, to] : words)
        if (from > to || to > s.size()) throw std::invalid_argument("tone sandhi: a word range lies outside the syllables");
    if (s.size() < 2) return;
    const auto wordAt = [&](std::size_t j) -> std::optional<std::size_t> {
        for (std::size_t w = 0; w < words.size(); ++w)
            if (words[w].first <= j && j < words[w].second) return w;
        return std::nullopt;
    };
    for (std::size_t j = 0; j + 1 < s.size(); ++j) {
        const int next = s[j + 1].tone;
        if (s[j].base == "bu" && s[j].tone == 4 && next == 4) {
            if (!(j > 0 && s[j - 1].base == s[j + 1].base)) s[j].tone = 2;
        } else if (s[j].base == "yi" && s[j].tone == 1) {
            const auto w = wordAt(j);
            if (w && words[*w].second - words[*w].first == 1 && tags[*w] == "m") continue;
            yiBeforeTone(s[j], next);
        }
    }
    for (const auto& [from, to] : words) thirdToneRuns(s, from, to);
    for (std::size_t w = 0; w + 1 < words.size(); ++w) {
        const auto& a = words[w];
        const auto& b = words[w + 1];
        if (a.first == a.second || b.first == b.second) continue;
        if (s[a.second - 1].tone == 3 && s[b.first].tone == 3) s[a.second - 1].tone = 2;
    }
}

}  // namespace zov::speech
