#include "speech/tts/kokoro/frontends/mandarin/bopomofo_map.hpp"

#include "speech/tts/kokoro/frontends/mandarin/characters.hpp"
#include "speech/tts/kokoro/frontends/mandarin/polyphone_catalog.hpp"

namespace zov::speech::MandarinBopomofoMap {

namespace {

std::map<std::string, std::string> inverted(const std::map<std::string, std::string>& m) {
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : m) out[v] = k;
    return out;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool isOneOf(std::string_view s, std::initializer_list<std::string_view> list) {
    for (auto x : list)
        if (s == x) return true;
    return false;
}

}  // namespace

const std::vector<std::string>& initials() {
    static const std::vector<std::string> list = {"zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l",
                                                  "g",  "k",  "h",  "j", "q", "x", "r", "z", "c", "s"};
    return list;
}

const std::map<std::string, std::string>& initialMap() {
    static const std::map<std::string, std::string> m = {
        {"b", "ㄅ"}, {"p", "ㄆ"}, {"m", "ㄇ"}, {"f", "ㄈ"}, {"d", "ㄉ"},  {"t", "ㄊ"},  {"n", "ㄋ"},
        {"l", "ㄌ"}, {"g", "ㄍ"}, {"k", "ㄎ"}, {"h", "ㄏ"}, {"j", "ㄐ"},  {"q", "ㄑ"},  {"x", "ㄒ"},
        {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"r", "ㄖ"}, {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"}};
    return m;
}

const std::map<std::string, std::string>& bopomofoInitialMap() {
    static const auto m = inverted(initialMap());
    return m;
}

const std::map<std::string, std::string>& finalMap() {
    static const std::map<std::string, std::string> m = {
        {"a", "ㄚ"},   {"o", "ㄛ"},   {"e", "ㄜ"},    {"ie", "ㄝ"},  {"ai", "ㄞ"},  {"ei", "ㄟ"},   {"ao", "ㄠ"},
        {"ou", "ㄡ"},  {"an", "ㄢ"},  {"en", "ㄣ"},   {"ang", "ㄤ"}, {"eng", "ㄥ"}, {"er", "ㄦ"},   {"i", "ㄧ"},
        {"u", "ㄨ"},   {"v", "ㄩ"},   {"ii", "ㄭ"},   {"iii", "十"}, {"ve", "月"},  {"ia", "压"},   {"ian", "言"},
        {"iang", "阳"}, {"iao", "要"}, {"in", "阴"},  {"ing", "应"}, {"iong", "用"}, {"iou", "又"}, {"ong", "中"},
        {"ua", "穵"},  {"uai", "外"}, {"uan", "万"},  {"uang", "王"}, {"uei", "为"}, {"uen", "文"},  {"ueng", "瓮"},
        {"uo", "我"},  {"van", "元"}, {"vn", "云"}};
    return m;
}

const std::map<std::string, std::string>& standaloneFinalSpelling() {
    static const std::map<std::string, std::string> m = {
        {"i", "yi"},     {"ia", "ya"},   {"ie", "ye"},     {"iao", "yao"},  {"iou", "you"}, {"ian", "yan"},
        {"in", "yin"},   {"iang", "yang"}, {"ing", "ying"}, {"iong", "yong"}, {"u", "wu"},  {"ua", "wa"},
        {"uo", "wo"},    {"uai", "wai"}, {"uei", "wei"},   {"uan", "wan"},  {"uen", "wen"}, {"uang", "wang"},
        {"ueng", "weng"}, {"v", "yu"},   {"ve", "yue"},    {"van", "yuan"}, {"vn", "yun"}};
    return m;
}

const std::map<std::string, std::string>& canonicalFinalForStandalone() {
    static const auto m = inverted(standaloneFinalSpelling());
    return m;
}

const std::map<std::string, std::string>& bopomofoFinalMap() {
    static const std::map<std::string, std::string> m = {
        {"ㄚ", "a"},     {"ㄛ", "o"},     {"ㄜ", "e"},     {"ㄞ", "ai"},    {"ㄟ", "ei"},    {"ㄠ", "ao"},
        {"ㄡ", "ou"},    {"ㄢ", "an"},    {"ㄣ", "en"},    {"ㄤ", "ang"},   {"ㄥ", "eng"},   {"ㄦ", "er"},
        {"ㄧ", "i"},     {"ㄧㄚ", "ia"},  {"ㄧㄝ", "ie"},  {"ㄧㄠ", "iao"}, {"ㄧㄡ", "iou"}, {"ㄧㄢ", "ian"},
        {"ㄧㄣ", "in"},  {"ㄧㄤ", "iang"}, {"ㄧㄥ", "ing"}, {"ㄨ", "u"},     {"ㄨㄚ", "ua"},  {"ㄨㄛ", "uo"},
        {"ㄨㄞ", "uai"}, {"ㄨㄟ", "uei"}, {"ㄨㄢ", "uan"}, {"ㄨㄣ", "uen"}, {"ㄨㄤ", "uang"}, {"ㄨㄥ", "ueng"},
        {"ㄩ", "v"},     {"ㄩㄝ", "ve"},  {"ㄩㄢ", "van"}, {"ㄩㄣ", "vn"},  {"ㄩㄥ", "iong"}};
    return m;
}

const std::set<std::string>& allowedPunctuation() {
    static const std::set<std::string> s = {";", ":", ",", ".", "!", "?", "/", "—", "…", "\"", "(", ")", "“", "”", " "};
    return s;
}

void sibilantIFix(std::string_view initial, std::string& final) {
    if (final != "i") return;
    if (isOneOf(initial, {"z", "c", "s"})) final = "ii";
    else if (isOneOf(initial, {"zh", "ch", "sh", "r"})) final = "iii";
}

std::optional<std::string> encode(std::string_view syllable, int tone, bool erhua) {
    if (syllable.empty()) return std::nullopt;
    std::string whole(syllable);
    if (auto it = canonicalFinalForStandalone().find(whole); it != canonicalFinalForStandalone().end()) whole = it->second;
    std::string initial, final = whole;
    for (const std::string& i : initials())
        if (startsWith(whole, i)) {
            initial = i;
            final = whole.substr(i.size());
            break;
        }
    sibilantIFix(initial, final);
    if (isOneOf(initial, {"j", "q", "x"}) && startsWith(final, "u")) final = "v" + final.substr(1);
    std::string out;
    if (!initial.empty()) {
        if (final == "ui") final = "uei";
        else if (final == "un") final = "uen";
        else if (final == "iu") final = "iou";
        if (auto it = initialMap().find(initial); it != initialMap().end()) out = it->second;
    }
    if (!final.empty()) {
        const auto it = finalMap().find(final);
        if (it == finalMap().end()) return std::nullopt;
        out += it->second;
    }
    if (erhua) out += "ㄦ";
    if (tone >= 1 && tone <= 5) out += static_cast<char>('0' + tone);
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<MandarinPinyinNormalizer::Syllable> decode(std::string_view bopomofo) {
    const std::string digitForm = MandarinPolyphoneCatalog::toneDigitForm(bopomofo);
    auto chars = mandarin::characters(digitForm);
    if (chars.empty()) return std::nullopt;
    const std::string last = chars.back();
    if (last.size() != 1 || last[0] < '1' || last[0] > '5') return std::nullopt;
    const int tone = last[0] - '0';
    chars.pop_back();
    if (chars.empty()) return std::nullopt;
    std::string initial;
    std::size_t restFrom = 0;
    if (auto it = bopomofoInitialMap().find(chars.front()); it != bopomofoInitialMap().end()) {
        initial = it->second;
        restFrom = 1;
    }
    const std::string rest = mandarin::joined(chars, restFrom, chars.size() - restFrom);
    std::string final;
    if (!rest.empty()) {
        const auto it = bopomofoFinalMap().find(rest);
        if (it == bopomofoFinalMap().end()) return std::nullopt;
        final = it->second;
    } else if (isOneOf(initial, {"zh", "ch", "sh", "r", "z", "c", "s"})) {
        final = "i";
    } else {
        return std::nullopt;
    }
    if (!initial.empty()) {
        if (final == "ueng") final = "ong";
        else if (final == "iou") final = "iu";
        else if (final == "uei") final = "ui";
        else if (final == "uen") final = "un";
        if (isOneOf(initial, {"j", "q", "x"}) && startsWith(final, "v")) final = "u" + final.substr(1);
    } else if (auto it = standaloneFinalSpelling().find(final); it != standaloneFinalSpelling().end()) {
        final = it->second;
    }
    return MandarinPinyinNormalizer::Syllable(initial + final, tone);
}

}  // namespace zov::speech::MandarinBopomofoMap
