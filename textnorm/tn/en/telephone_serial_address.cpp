#include "textnorm/tn/en/tn.hpp"

#include <unordered_map>

namespace zov::textnorm::tn::en {

namespace telephone {

namespace {
bool isSeparator(char c) { return c == ' ' || c == '(' || c == ')' || c == '-' || c == '.'; }
}  // namespace

std::vector<std::string> split_phone_groups(std::string_view text) {
    std::vector<std::string> groups;
    std::string cur;
    for (char c : text) {
        if (isAsciiDigit(c)) cur += c;
        else if (isSeparator(c) && !cur.empty()) groups.push_back(std::move(cur)), cur.clear();
    }
    if (!cur.empty()) groups.push_back(std::move(cur));
    return groups;
}

std::string spell_digit_group(std::string_view digits) { return spell_digits(digits); }

Tag parse(std::string_view span) {
    std::string t = trim(span);
    if (t.empty()) return std::nullopt;
    if (contains(t, "-")) {
        auto parts = splitOn(t, "-");
        bool lowerLetter = false;
        for (char c : t) lowerLetter |= isAsciiLower(c);
        bool applies = parts.size() >= 3 && !lowerLetter;
        bool anyDigits = false, anyLetters = false;
        for (const auto& p : parts) {
            if (allAsciiDigits(p)) anyDigits = true;
            else if (allAsciiLetters(p)) anyLetters = true;
            else applies = false;
        }
        if (applies && anyDigits && anyLetters) {
            std::string out;
            bool ok = true;
            for (std::size_t i = 0; i < parts.size() && ok; ++i) {
                bool lastPart = i + 1 == parts.size();
                if (allAsciiLetters(parts[i])) {
                    out += parts[i];
                    if (!lastPart) out += " ";
                } else if (auto v = parseI64(parts[i], false, false)) {
                    out += number_to_words(*v);
                    if (!lastPart) out += ", ";
                } else {
                    ok = false;
                }
            }
            if (ok) return out;
        }
    }
    std::size_t digits = 0;
    bool separator = false;
    for (char c : t) {
        if (isAsciiDigit(c)) ++digits;
        else if (isSeparator(c)) separator = true;
        else if (c != '+') return std::nullopt;
    }
    if (digits < 7 || !separator) return std::nullopt;
    std::vector<std::string> spoken;
    if (t[0] == '+') {
        auto groups = split_phone_groups(trimStart(std::string_view(t).substr(1)));
        for (std::size_t i = 0; i < groups.size(); ++i)
            spoken.push_back((i == 0 ? "plus " : "") + spell_digit_group(groups[i]));
    } else {
        for (const auto& g : split_phone_groups(t)) spoken.push_back(spell_digit_group(g));
    }
    if (spoken.empty()) return std::nullopt;
    return join(spoken, ", ");
}

}  // namespace telephone

namespace serial {

namespace {

std::string_view symbolWord(std::string_view s, std::size_t i, std::size_t& len) {
    static const std::pair<std::string_view, std::string_view> t[] = {
        {"#", "hash"},  {"$", "dollar"}, {"%", "percent"}, {"&", "and"},  {"*", "asterisk"},
        {"+", "plus"},  {"=", "equals"}, {"@", "at"},      {"\xC2\xA3", "pound"}, {"\xC2\xA5", "yen"},
        {"\xE2\x82\xA9", "won"}, {"\xE2\x82\xAC", "euro"}};
    for (auto& [sym, word] : t) {
        if (s.substr(i, sym.size()) == sym) {
            len = sym.size();
            return word;
        }
    }
    return {};
}

bool render_segment(std::string_view seg, std::string& O) {
    bool letters = false;
    for (char c : seg) letters |= isAsciiLetter(c);
    auto append = [&](const std::string& token) {
        if (!O.empty() && O.back() != '-' && O.back() != '/') O += ' ';
        O += token;
    };
    std::size_t i = 0;
    while (i < seg.size()) {
        char c = seg[i];
        if (isAsciiLetter(c)) {
            std::size_t j = i;
            while (j < seg.size() && isAsciiLetter(seg[j])) ++j;
            append(std::string(seg.substr(i, j - i)));
            i = j;
        } else if (isAsciiDigit(c)) {
            std::size_t j = i;
            while (j < seg.size() && isAsciiDigit(seg[j])) ++j;
            std::string_view run = seg.substr(i, j - i);
            std::size_t n = run.size();
            bool asNumber;
            if (!letters) {
                asNumber = n <= 4 && run[0] != '0';
            } else if (run[0] == '0') {
                asNumber = false;
            } else if (n <= 2) {
                asNumber = true;
            } else {
                asNumber = run.substr(1).find_first_not_of('0') == std::string_view::npos;
            }
            if (asNumber) {
                auto v = parseI64(run, false, false);
                if (!v) return false;
                append(number_to_words(*v));
            } else {
                append(spell_digits(run));
            }
            i = j;
        } else {
            std::size_t len = 0;
            std::string_view word = symbolWord(seg, i, len);
            if (word.empty()) return false;
            append(std::string(word));
            i += len;
        }
    }
    return true;
}

bool allowed(std::string_view t) {
    for (std::size_t i = 0; i < t.size();) {
        char c = t[i];
        if (isAsciiLetter(c) || isAsciiDigit(c) || c == '-' || c == '/') {
            ++i;
            continue;
        }
        std::size_t len = 0;
        if (symbolWord(t, i, len).empty()) return false;
        i += len;
    }
    return true;
}

}  // namespace

Tag parse(std::string_view span) {
    std::string t = trim(span);
    if (t.empty() || !allowed(t)) return std::nullopt;
    bool digit = false;
    for (char c : t) digit |= isAsciiDigit(c);
    if (!digit) return std::nullopt;
    if (t.size() >= 2) {
        bool capsThenLow = true;
        for (std::size_t i = 0; i + 1 < t.size(); ++i) capsThenLow &= isAsciiUpper(t[i]);
        char last = t.back();
        if (capsThenLow && (last == '0' || last == '1' || last == '2')) return std::nullopt;
    }
    if (std::size_t slash = t.find('/'); slash != std::string::npos && slash + 2 == t.size() &&
                                         allAsciiDigits(t.substr(0, slash)) && isAsciiLetter(t.back())) {
        auto v = parseI64(t.substr(0, slash), false, false);
        if (!v) return std::nullopt;
        return number_to_words(*v) + " per " + std::string(1, asciiUpperChar(t.back()));
    }
    std::string O;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= t.size(); ++i) {
        if (i < t.size() && t[i] != '-' && t[i] != '/') continue;
        if (!render_segment(std::string_view(t).substr(start, i - start), O)) return std::nullopt;
        if (i < t.size()) O += t[i];
        start = i + 1;
    }
    if (O == t) return std::nullopt;
    return O;
}

}  // namespace serial

namespace address {

namespace {

const std::unordered_map<std::string_view, std::string_view>& SUFFIX() {
    static const std::unordered_map<std::string_view, std::string_view> t{
        {"st", "Street"}, {"ave", "Avenue"}, {"blvd", "Boulevard"}, {"rd", "Road"},    {"dr", "Drive"},
        {"ln", "Lane"},   {"ct", "Court"},   {"sq", "Square"},      {"pl", "Place"},   {"ter", "Terrace"},
        {"cir", "Circle"}, {"way", "Way"},   {"pkwy", "Parkway"},   {"hwy", "Highway"}, {"expy", "Expressway"},
        {"trl", "Trail"}};
    return t;
}

const std::unordered_map<std::string_view, std::string_view>& DIRECTIONAL() {
    static const std::unordered_map<std::string_view, std::string_view> t{
        {"N", "North"},      {"S", "South"},      {"E", "East"},       {"W", "West"},
        {"NE", "Northeast"}, {"NW", "Northwest"}, {"SE", "Southeast"}, {"SW", "Southwest"}};
    return t;
}

const std::unordered_map<std::string_view, std::string_view>& STATE() {
    static const std::unordered_map<std::string_view, std::string_view> t{
        {"AL", "Alabama"},        {"AK", "Alaska"},        {"AZ", "Arizona"},        {"AR", "Arkansas"},
        {"CA", "California"},     {"CO", "Colorado"},      {"CT", "Connecticut"},    {"DE", "Delaware"},
        {"FL", "Florida"},        {"GA", "Georgia"},       {"HI", "Hawaii"},         {"ID", "Idaho"},
        {"IL", "Illinois"},       {"IN", "Indiana"},       {"IA", "Iowa"},           {"KS", "Kansas"},
        {"KY", "Kentucky"},       {"LA", "Louisiana"},     {"ME", "Maine"},          {"MD", "Maryland"},
        {"MA", "Massachusetts"},  {"MI", "Michigan"},      {"MN", "Minnesota"},      {"MS", "Mississippi"},
        {"MO", "Missouri"},       {"MT", "Montana"},       {"NE", "Nebraska"},       {"NV", "Nevada"},
        {"NH", "New Hampshire"},  {"NJ", "New Jersey"},    {"NM", "New Mexico"},     {"NY", "New York"},
        {"NC", "North Carolina"}, {"ND", "North Dakota"},  {"OH", "Ohio"},           {"OK", "Oklahoma"},
        {"OR", "Oregon"},         {"PA", "Pennsylvania"},  {"RI", "Rhode Island"},   {"SC", "South Carolina"},
        {"SD", "South Dakota"},   {"TN", "Tennessee"},     {"TX", "Texas"},          {"UT", "Utah"},
        {"VT", "Vermont"},        {"VA", "Virginia"},      {"WA", "Washington"},     {"WV", "West Virginia"},
        {"WI", "Wisconsin"},      {"WY", "Wyoming"}};
    return t;
}

template <class Map>
std::optional<std::string> look(const Map& m, std::string_view key) {
    auto it = m.find(key);
    if (it == m.end()) return std::nullopt;
    return std::string(it->second);
}

}  // namespace

std::string read_house_number(std::uint32_t n) {
    auto words = splitWs(date::verbalize_year(n));
    for (auto& w : words)
        if (w == "oh") w = "zero";
    return join(words, " ");
}

Tag parse(std::string_view span) {
    std::string t = trim(span);
    if (t.empty()) return std::nullopt;
    if (!isAsciiLetter(t.back()) && !isAsciiDigit(t.back())) return std::nullopt;
    // A house number, then white space: anything else (a comma, a letter,
    // the end) turns the span down before it is split.
    std::size_t digits = 0;
    while (digits < t.size() && isAsciiDigit(t[digits])) ++digits;
    if (digits == 0 || digits == t.size()) return std::nullopt;
    const auto after = static_cast<unsigned char>(t[digits]);
    if (after < 0x80 && after != ' ' && (after < '\t' || after > '\r')) return std::nullopt;
    auto words = splitWs(replaceAll(t, ",", " , "));
    if (words.size() < 2) return std::nullopt;
    auto house = parseU32Digits(words[0]);
    if (!house) return std::nullopt;
    std::vector<std::string> out{read_house_number(*house)};
    std::size_t i = 1;
    if (auto d = look(DIRECTIONAL(), words[1])) {
        out.push_back(*d);
        i = 2;
    }
    bool typed = false;
    for (; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == ",") return std::nullopt;
        if (auto s = look(SUFFIX(), asciiLower(w))) {
            out.push_back(*s);
            typed = true;
            ++i;
            break;
        }
        if (auto o = ordinal::parse(w)) out.push_back(*o);
        else out.push_back(w);
    }
    if (!typed) return std::nullopt;
    if (i < words.size()) {
        if (words[i] != ",") return std::nullopt;
        for (; i < words.size(); ++i) {
            const std::string& w = words[i];
            if (w == ",") out.push_back(w);
            else if (auto s = look(STATE(), w)) out.push_back(*s);
            else if (w.size() == 5 && allAsciiDigits(w)) out.push_back(spell_digits(w));
            else out.push_back(w);
        }
    }
    std::string result;
    for (const auto& w : out) {
        if (w == ",") {
            result += ",";
            continue;
        }
        if (!result.empty()) result += ' ';
        result += w;
    }
    return result;
}

}  // namespace address

}  // namespace zov::textnorm::tn::en
