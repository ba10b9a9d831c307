#include "speech/tts/kokoro/frontends/japanese/cutlet.hpp"

#include <algorithm>
#include <unordered_map>

#include "platform/text/text.hpp"
#include "speech/tts/kokoro/frontends/japanese/number_reader.hpp"

namespace zov::speech::JapaneseCutlet {

namespace {

using Table = std::unordered_map<std::string, std::string>;

const Table& kanaTable() {
    static const Table t = {
        {"ぁ", "a"},    {"あ", "a"},    {"ぃ", "i"},    {"い", "i"},    {"ぅ", "ɯ"},    {"う", "ɯ"},
        {"ぇ", "e"},    {"え", "e"},    {"ぉ", "o"},    {"お", "o"},    {"か", "ka"},   {"が", "ɡa"},
        {"き", "kʲi"},  {"ぎ", "ɡʲi"},  {"く", "kɯ"},   {"ぐ", "ɡɯ"},   {"け", "ke"},   {"げ", "ɡe"},
        {"こ", "ko"},   {"ご", "ɡo"},   {"さ", "sa"},   {"ざ", "ʣa"},   {"し", "ɕi"},   {"じ", "ʥi"},
        {"す", "sɨ"},   {"ず", "zɨ"},   {"せ", "se"},   {"ぜ", "ʣe"},   {"そ", "so"},   {"ぞ", "ʣo"},
        {"た", "ta"},   {"だ", "da"},   {"ち", "ʨi"},   {"ぢ", "ʥi"},   {"つ", "ʦɨ"},   {"づ", "zɨ"},
        {"て", "te"},   {"で", "de"},   {"と", "to"},   {"ど", "do"},   {"な", "na"},   {"に", "ɲi"},
        {"ぬ", "nɯ"},   {"ね", "ne"},   {"の", "no"},   {"は", "ha"},   {"ば", "ba"},   {"ぱ", "pa"},
        {"ひ", "çi"},   {"び", "bʲi"},  {"ぴ", "pʲi"},  {"ふ", "ɸɯ"},   {"ぶ", "bɯ"},   {"ぷ", "pɯ"},
        {"へ", "he"},   {"べ", "be"},   {"ぺ", "pe"},   {"ほ", "ho"},   {"ぼ", "bo"},   {"ぽ", "po"},
        {"ま", "ma"},   {"み", "mʲi"},  {"む", "mɯ"},   {"め", "me"},   {"も", "mo"},   {"ゃ", "ja"},
        {"や", "ja"},   {"ゅ", "jɯ"},   {"ゆ", "jɯ"},   {"ょ", "jo"},   {"よ", "jo"},   {"ら", "ɾa"},
        {"り", "ɾʲi"},  {"る", "ɾɯ"},   {"れ", "ɾe"},   {"ろ", "ɾo"},   {"ゎ", "βa"},   {"わ", "βa"},
        {"ゐ", "i"},    {"ゑ", "e"},    {"を", "o"},    {"ゔ", "vɯ"},   {"ゕ", "ka"},   {"ゖ", "ke"},
        {"ヷ", "va"},   {"ヸ", "vʲi"},  {"ヹ", "ve"},   {"ヺ", "vo"},   {"いぇ", "je"}, {"うぃ", "βi"},
        {"うぇ", "βe"}, {"うぉ", "βo"}, {"きぇ", "kʲe"}, {"きゃ", "kʲa"}, {"きゅ", "kʲɨ"}, {"きょ", "kʲo"},
        {"ぎゃ", "ɡʲa"}, {"ぎゅ", "ɡʲɨ"}, {"ぎょ", "ɡʲo"}, {"くぁ", "kᵝa"}, {"くぃ", "kᵝi"}, {"くぇ", "kᵝe"},
        {"くぉ", "kᵝo"}, {"ぐぁ", "ɡᵝa"}, {"ぐぃ", "ɡᵝi"}, {"ぐぇ", "ɡᵝe"}, {"ぐぉ", "ɡᵝo"}, {"しぇ", "ɕe"},
        {"しゃ", "ɕa"}, {"しゅ", "ɕɨ"}, {"しょ", "ɕo"}, {"じぇ", "ʥe"}, {"じゃ", "ʥa"}, {"じゅ", "ʥɨ"},
        {"じょ", "ʥo"}, {"ちぇ", "ʨe"}, {"ちゃ", "ʨa"}, {"ちゅ", "ʨɨ"}, {"ちょ", "ʨo"}, {"ぢゃ", "ʥa"},
        {"ぢゅ", "ʥɨ"}, {"ぢょ", "ʥo"}, {"つぁ", "ʦa"}, {"つぃ", "ʦʲi"}, {"つぇ", "ʦe"}, {"つぉ", "ʦo"},
        {"てぃ", "tʲi"}, {"てゅ", "tʲɨ"}, {"でぃ", "dʲi"}, {"でゅ", "dʲɨ"}, {"とぅ", "tɯ"}, {"どぅ", "dɯ"},
        {"にぇ", "ɲe"}, {"にゃ", "ɲa"}, {"にゅ", "ɲɨ"}, {"にょ", "ɲo"}, {"ひぇ", "çe"}, {"ひゃ", "ça"},
        {"ひゅ", "çɨ"}, {"ひょ", "ço"}, {"びゃ", "bʲa"}, {"びゅ", "bʲɨ"}, {"びょ", "bʲo"}, {"ぴゃ", "pʲa"},
        {"ぴゅ", "pʲɨ"}, {"ぴょ", "pʲo"}, {"ふぁ", "ɸa"}, {"ふぃ", "ɸʲi"}, {"ふぇ", "ɸe"}, {"ふぉ", "ɸo"},
        {"ふゅ", "ɸʲɨ"}, {"ふょ", "ɸʲo"}, {"みゃ", "mʲa"}, {"みゅ", "mʲɨ"}, {"みょ", "mʲo"}, {"りゃ", "ɾʲa"},
        {"りゅ", "ɾʲɨ"}, {"りょ", "ɾʲo"}, {"ゔぁ", "va"}, {"ゔぃ", "vʲi"}, {"ゔぇ", "ve"}, {"ゔぉ", "vo"},
        {"ゔゅ", "bʲɨ"}, {"ゔょ", "bʲo"}, {"。", "."},   {"、", ","},    {"？", "?"},    {"！", "!"},
        {"「", "“"},    {"」", "”"},    {"『", "“"},    {"』", "”"},    {"：", ":"},    {"；", ";"},
        {"（", "("},    {"）", ")"},    {"《", "("},    {"》", ")"},    {"【", "["},    {"】", "]"},
        {"・", " "},    {"，", ","},    {"～", "—"},    {"〜", "—"},    {"—", "—"},    {"«", "“"},
        {"»", "”"},     {"\u309A", ""}, {"\u3099", ""},
    };
    return t;
}

const std::string* kanaValue(const std::string& key) {
    const auto it = kanaTable().find(key);
    return it == kanaTable().end() ? nullptr : &it->second;
}

bool isOneOf(std::string_view s, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), s) != set.end();
}

bool isSutegana(std::string_view s) { return isOneOf(s, {"ゃ", "ゅ", "ょ", "ぁ", "ぃ", "ぅ", "ぇ", "ぉ"}); }

const Table& katakanaPhoneticExtensions() {
    static const Table t = {{"ㇰ", "ク"}, {"ㇱ", "シ"}, {"ㇲ", "ス"}, {"ㇳ", "ト"}, {"ㇴ", "ヌ"}, {"ㇵ", "ハ"},
                            {"ㇶ", "ヒ"}, {"ㇷ", "フ"}, {"ㇸ", "ヘ"}, {"ㇹ", "ホ"}, {"ㇺ", "ム"}, {"ㇻ", "ラ"},
                            {"ㇼ", "リ"}, {"ㇽ", "ル"}, {"ㇾ", "レ"}, {"ㇿ", "ロ"}};
    return t;
}

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string firstGrapheme(std::string_view s) {
    const auto ranges = text::graphemeRanges(s);
    if (ranges.empty()) return {};
    return std::string(s.substr(ranges[0].first, ranges[0].second - ranges[0].first));
}

std::string withoutLastGrapheme(std::string_view s) {
    const auto ranges = text::graphemeRanges(s);
    if (ranges.empty()) return {};
    return std::string(s.substr(0, ranges.back().first));
}

}  // namespace

bool isDecimalDigit(std::string_view character) {
    const auto u = text::toUtf32(character);
    return u.size() == 1 && text::isDigit(u[0]);
}

std::optional<std::string> addDakuten(std::string_view kana) {
    static const auto plain = text::graphemes("かきくけこさしすせそたちつてとはひふへほ");
    static const auto voiced = text::graphemes("がぎぐげござじずぜぞだぢづでどばびぶべぼ");
    for (std::size_t k = 0; k < plain.size(); ++k) {
        if (plain[k] == kana) return voiced[k];
    }
    return std::nullopt;
}

std::string katakanaToHiragana(std::string_view input) {
    std::u32string u = text::toUtf32(input);
    for (char32_t& c : u) {
        if (c >= 0x30A1 && c <= 0x30F6) c -= 0x60;
    }
    return text::fromUtf32(u);
}

std::string normalize(std::string_view input) {
    const auto chars = text::graphemes(input);
    std::string first;
    for (std::size_t k = 0; k < chars.size(); ++k) {
        const std::string& c = chars[k];
        if ((c == "〜" || c == "～") && k + 1 < chars.size() && isDecimalDigit(chars[k + 1])) {
            first += "から";
        } else if (const auto it = katakanaPhoneticExtensions().find(c); it != katakanaPhoneticExtensions().end()) {
            first += it->second;
        } else {
            first += c;
        }
    }
    const std::string composed = text::nfkc(first);
    std::string out;
    std::string digits;
    const auto flush = [&] {
        if (digits.empty()) return;
        out += " " + JapaneseNumberReader::hiragana(digits);
        digits.clear();
    };
    for (const auto& c : text::graphemes(composed)) {
        if (c.size() == 1 && c[0] >= '0' && c[0] <= '9') {
            digits += c;
        } else {
            flush();
            out += c;
        }
    }
    flush();
    return out;
}

std::string singleMapping(const std::optional<std::string>& previous, const std::string& current,
                          const std::optional<std::string>& next) {
    if (current == "ゝ" || current == "ヽ") return previous.value_or("");
    if (current == "ゞ" || current == "ヾ") {
        if (!previous) return {};
        const auto voiced = addDakuten(*previous);
        if (!voiced) return {};
        const auto* v = kanaValue(*voiced);
        return v ? *v : std::string();
    }
    if (current == "〃" || current == "々") return {};
    if (previous) {
        if (const auto* v = kanaValue(*previous + current)) return *v;
    }
    if (next) {
        if (kanaValue(current + *next)) return {};
        if (isSutegana(*next)) {
            if (current == "っ") return {};
            const auto* c = kanaValue(current);
            const auto* n = kanaValue(*next);
            return (c ? withoutLastGrapheme(*c) : std::string()) + (n ? *n : std::string());
        }
    }
    if (isSutegana(current)) return {};
    if (current == "ー") return "ː";
    if (current == "っ") return "ʔ";
    if (current == "ん") {
        const std::string* v = next ? kanaValue(*next) : nullptr;
        const std::string head = v ? firstGrapheme(*v) : std::string();
        if (isOneOf(head, {"m", "p", "b"})) return "m";
        if (isOneOf(head, {"k", "ɡ"})) return "ŋ";
        if (isOneOf(head, {"ɲ", "ʨ", "ʥ"})) return "ɲ";
        if (isOneOf(head, {"n", "t", "d", "ɾ", "z"})) return "n";
        return "ɴ";
    }
    const auto* v = kanaValue(current);
    return v ? *v : std::string();
}

std::string romajiWord(const Word& word) {
    if (isAscii(word.surface)) return word.surface;
    if (word.charType == 3) {
        std::string out;
        for (const auto& c : text::graphemes(word.surface)) {
            const auto* v = kanaValue(c);
            out += v ? *v : c;
        }
        return out;
    }
    if (word.charType != 6) return {};
    const auto chars = text::graphemes(word.hira);
    std::string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::optional<std::string> previous = i > 0 ? std::optional(chars[i - 1]) : std::nullopt;
        const std::optional<std::string> next = i + 1 < chars.size() ? std::optional(chars[i + 1]) : std::nullopt;
        out += singleMapping(previous, chars[i], next);
    }
    return out;
}

std::vector<Token> romajiTokens(const std::vector<Word>& words, const std::set<std::string>& dictionaryWords) {
    // No listed form is longer than the longest entry, so longer spans need no look-up; this keeps
    // the grouping linear in the text even when a whole text is one run of one category.
    std::size_t longest = 0;
    for (const auto& entry : dictionaryWords) longest = std::max(longest, entry.size());
    std::vector<Word> merged;
    for (std::size_t i = 0; i < words.size();) {
        std::size_t j = i + 1;
        std::size_t spanBytes = words[i].surface.size();
        while (j < words.size() && words[j].charType == words[i].charType &&
               spanBytes + words[j].surface.size() <= longest) {
            spanBytes += words[j].surface.size();
            ++j;
        }
        std::size_t groupEnd = i + 1;
        for (std::size_t k = j; k > i; --k) {
            std::string surface;
            for (std::size_t m = i; m < k; ++m) surface += words[m].surface;
            if (dictionaryWords.count(surface)) {
                groupEnd = k;
                break;
            }
        }
        Word w{"", "", words[i].charType};
        for (std::size_t m = i; m < groupEnd; ++m) {
            w.surface += words[m].surface;
            w.hira += words[m].hira;
        }
        merged.push_back(std::move(w));
        i = groupEnd;
    }

    std::vector<Token> tokens;
    for (const auto& w : merged) {
        const std::string r = romajiWord(w);
        bool space = r != " ";
        if (isOneOf(w.surface, {"「", "『", "«"}) || isOneOf(r, {"(", "["})) {
            if (!tokens.empty()) tokens.back().space = true;
            space = false;
        } else if (isOneOf(w.surface, {"」", "』", "»"}) || isOneOf(r, {"]", ")", ".", ",", "?", "!", ":"})) {
            if (!tokens.empty()) tokens.back().space = false;
            space = true;
        }
        tokens.push_back({r, space});
    }
    for (auto& t : tokens) {
        for (std::size_t at; (at = t.surface.find("っ")) != std::string::npos;) t.surface.erase(at, std::string("っ").size());
    }
    return tokens;
}

std::string removingSpacesAroundGlottalStop(std::string_view input) {
    const auto chars = text::graphemes(input);
    static const auto keepBefore = text::graphemes("!\",.:;?»—…”");
    const auto in = [](const std::string& c, const std::vector<std::string>& set) {
        return std::find(set.begin(), set.end(), c) != set.end();
    };
    std::string out;
    for (std::size_t k = 0; k < chars.size(); ++k) {
        if (chars[k] == " ") {
            const bool glottalNext = k + 1 < chars.size() && chars[k + 1] == "ʔ";
            if (glottalNext) {
                if (k > 0 && !in(chars[k - 1], keepBefore)) continue;
            } else if (k > 0 && chars[k - 1] == "ʔ") {
                if (!(k + 1 < chars.size() && isOneOf(chars[k + 1], {"\"", "«", "“"}))) continue;
            }
        }
        out += chars[k];
    }
    return out;
}

std::string foldingHalfWidthForms(std::string_view input) {
    const std::u32string u = text::toUtf32(input);
    std::u32string out;
    std::u32string pending;
    const auto flush = [&] {
        if (pending.empty()) return;
        out += text::toUtf32(text::nfkc(text::fromUtf32(pending)));
        pending.clear();
    };
    for (std::size_t k = 0; k < u.size(); ++k) {
        const char32_t c = u[k];
        if (c >= 0xFF61 && c <= 0xFF9F) {
            pending.push_back(c);
            continue;
        }
        flush();
        if (c == 0xFF5E && k + 1 < u.size() && text::isDigit(u[k + 1])) out.push_back(0x301C);
        else out.push_back(c);
    }
    flush();
    return text::fromUtf32(out);
}

std::string phonemize(std::string_view input, const JapaneseTokenizer& tokenizer, const std::set<std::string>& words) {
    if (input.empty()) return {};
    std::vector<Word> prepared;
    for (const auto& w : tokenizer.tokenize(normalize(input))) {
        const std::string& reading = !w.pron.empty() ? w.pron : !w.kana.empty() ? w.kana : w.surface;
        const std::int64_t type = !w.isUnknown || w.charType == 7 ? 6 : w.charType;
        prepared.push_back({w.surface, katakanaToHiragana(reading), type});
    }
    std::string joined;
    for (const auto& t : romajiTokens(prepared, words)) {
        joined += t.surface;
        if (t.space) joined += ' ';
    }
    std::string spaced;
    std::size_t start = 0;
    while (start <= joined.size()) {
        std::size_t end = joined.find(' ', start);
        if (end == std::string::npos) end = joined.size();
        if (end > start) {
            if (!spaced.empty()) spaced += ' ';
            spaced.append(joined, start, end - start);
        }
        start = end + 1;
    }
    for (char& c : spaced) {
        if (c == '(') c = '\0';
    }
    std::string out;
    for (char c : spaced) {
        if (c == '\0') out += "«";
        else if (c == ')') out += "»";
        else out += c;
    }
    return removingSpacesAroundGlottalStop(out);
}

}  // namespace zov::speech::JapaneseCutlet
