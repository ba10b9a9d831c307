#include "textnorm/tn/en/tn.hpp"

#include "platform/text/text.hpp"

#include <algorithm>
#include <unordered_map>

namespace zov::textnorm::tn::en {

namespace measure {

namespace {

const std::unordered_map<std::string_view, UnitInfo>& UNITS() {
    static const std::unordered_map<std::string_view, UnitInfo> t{
        {"mm", {"millimeter", "millimeters"}},
        {"cm", {"centimeter", "centimeters"}},
        {"m", {"meter", "meters"}},
        {"km", {"kilometer", "kilometers"}},
        {"in", {"inch", "inches"}},
        {"ft", {"foot", "feet"}},
        {"yd", {"yard", "yards"}},
        {"mi", {"mile", "miles"}},
        {"mg", {"milligram", "milligrams"}},
        {"g", {"gram", "grams"}},
        {"kg", {"kilogram", "kilograms"}},
        {"lb", {"pound", "pounds"}},
        {"lbs", {"pound", "pounds"}},
        {"oz", {"ounce", "ounces"}},
        {"t", {"ton", "tons"}},
        {"ml", {"milliliter", "milliliters"}},
        {"l", {"liter", "liters"}},
        {"L", {"liter", "liters"}},
        {"gal", {"gallon", "gallons"}},
        {"km/h", {"kilometer per hour", "kilometers per hour"}},
        {"kmh", {"kilometer per hour", "kilometers per hour"}},
        {"kph", {"kilometer per hour", "kilometers per hour"}},
        {"mph", {"mile per hour", "miles per hour"}},
        {"m/s", {"meter per second", "meters per second"}},
        {"kbps", {"kilobit per second", "kilobits per second"}},
        {"mbps", {"megabit per second", "megabits per second"}},
        {"gbps", {"gigabit per second", "gigabits per second"}},
        {"s", {"second", "seconds"}},
        {"sec", {"second", "seconds"}},
        {"min", {"minute", "minutes"}},
        {"h", {"hour", "hours"}},
        {"hr", {"hour", "hours"}},
        {"hrs", {"hour", "hours"}},
        {"\xC2\xB0" "C", {"degree Celsius", "degrees Celsius"}},
        {"C", {"degree Celsius", "degrees Celsius"}},
        {"\xC2\xB0" "F", {"degree Fahrenheit", "degrees Fahrenheit"}},
        {"F", {"degree Fahrenheit", "degrees Fahrenheit"}},
        {"\xC2\xB0" "K", {"kelvin", "kelvin"}},
        {"KB", {"kilobyte", "kilobytes"}},
        {"MB", {"megabyte", "megabytes"}},
        {"GB", {"gigabyte", "gigabytes"}},
        {"TB", {"terabyte", "terabytes"}},
        {"sq ft", {"square foot", "square feet"}},
        {"sq m", {"square meter", "square meters"}},
        {"sq km", {"square kilometer", "square kilometers"}},
        {"mm\xC2\xB3", {"cubic millimeter", "cubic millimeters"}},
        {"cm\xC2\xB3", {"cubic centimeter", "cubic centimeters"}},
        {"m\xC2\xB3", {"cubic meter", "cubic meters"}},
        {"km\xC2\xB3", {"cubic kilometer", "cubic kilometers"}},
        {"Hz", {"hertz", "hertz"}},
        {"kHz", {"kilohertz", "kilohertz"}},
        {"MHz", {"megahertz", "megahertz"}},
        {"GHz", {"gigahertz", "gigahertz"}},
        {"psi", {"p s i", "p s i"}},
        {"atm", {"atmosphere", "atmospheres"}},
        {"%", {"percent", "percent"}}};
    return t;
}

// Keys longest first (ties in a fixed order), for the suffix search.
const std::vector<std::string_view>& keysLongestFirst() {
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> k;
        for (const auto& [key, info] : UNITS()) k.push_back(key);
        std::sort(k.begin(), k.end(), [](std::string_view a, std::string_view b) {
            return a.size() != b.size() ? a.size() > b.size() : a < b;
        });
        return k;
    }();
    return keys;
}

std::string_view poweredUnit(std::string_view s) {
    static const std::pair<std::string_view, std::string_view> t[] = {
        {"m2", "square meters"},        {"m\xC2\xB2", "square meters"},       {"m3", "cubic meters"},
        {"m\xC2\xB3", "cubic meters"},  {"km2", "square kilometers"},         {"km\xC2\xB2", "square kilometers"},
        {"cm2", "square centimeters"},  {"cm\xC2\xB2", "square centimeters"}, {"mm2", "square millimeters"},
        {"mm\xC2\xB2", "square millimeters"}, {"ft2", "square feet"},          {"km3", "cubic kilometers"},
        {"km\xC2\xB3", "cubic kilometers"}};
    for (auto& [k, v] : t)
        if (k == s) return v;
    return {};
}

std::optional<std::string> wordsAnd(std::string_view digits) {
    auto v = parseU128(digits);
    if (!v) return std::nullopt;
    return number_to_words_and(*v);
}

Tag letterSuffix(const std::string& t) {
    std::string suffix, front;
    if (std::size_t dash = t.find('-'); dash != std::string::npos) {
        suffix = t.substr(dash + 1);
        front = t.substr(0, dash);
        if (suffix.empty()) return std::nullopt;
    } else if (!t.empty() && (t.back() == 'x' || t.back() == 'X')) {
        suffix = "x";
        front = t.substr(0, t.size() - 1);
    } else {
        return std::nullopt;
    }
    if (!allAsciiLetters(suffix)) return std::nullopt;
    std::size_t dot = front.find('.');
    if (dot == std::string::npos) return std::nullopt;
    std::string frac = front.substr(dot + 1);
    std::string whole = replaceAll(front.substr(0, dot), ",", "");
    if (!allAsciiDigits(frac) || !allAsciiDigits(whole)) return std::nullopt;
    auto w = wordsAnd(whole);
    if (!w) return std::nullopt;
    return *w + " point " + spell_digits(frac) + " " + suffix;
}

Tag dimension(const std::string& t) {
    std::size_t sp = t.find(' ');
    if (sp == std::string::npos) return std::nullopt;
    std::string_view unit = poweredUnit(std::string_view(t).substr(sp + 1));
    if (unit.empty()) return std::nullopt;
    std::string dims = t.substr(0, sp);
    std::size_t x = dims.find_first_of("xX");
    if (x == std::string::npos) return std::nullopt;
    std::string a = dims.substr(0, x), b = dims.substr(x + 1);
    if (!allAsciiDigits(a) || !allAsciiDigits(b)) return std::nullopt;
    auto wa = wordsAnd(a), wb = wordsAnd(b);
    if (!wa || !wb) return std::nullopt;
    return *wa + " by " + *wb + " " + std::string(unit);
}

Tag unitTable(const std::string& t) {
    static const std::string_view scales[] = {"thousand", "million", "billion", "trillion"};
    for (std::string_view key : keysLongestFirst()) {
        if (!endsWith(t, key)) continue;
        const UnitInfo& info = UNITS().at(key);
        std::string N = trim(std::string_view(t).substr(0, t.size() - key.size()));
        if (N.empty()) continue;
        if (key == "s" && N.size() == 4 && allAsciiDigits(N) && std::stoi(N) % 10 == 0) continue;
        auto nw = splitWs(N);
        if (nw.size() >= 2) {
            std::string scale = asciiLower(nw.back());
            if (std::find(std::begin(scales), std::end(scales), scale) != std::end(scales)) {
                std::string digits = replaceAll(join(nw, " ", 0, nw.size() - 1), ",", "");
                if (allAsciiDigits(digits)) {
                    auto w = wordsAnd(digits);
                    if (!w) continue;
                    return *w + " " + scale + " " + std::string(info.plural);
                }
            }
        }
        bool negative = false;
        std::string num = N;
        if (num[0] == '-') {
            negative = true;
            num = trim(num.substr(1));
        }
        num = replaceAll(num, ",", "");
        if (num.empty() || num.find_first_not_of("0123456789.") != std::string::npos) continue;
        std::string sign = negative ? "minus " : "";
        if (contains(num, ".")) {
            auto pieces = splitOn(num, ".");
            if (pieces.size() != 2) continue;
            std::int64_t first = 0;
            if (!pieces[0].empty()) {
                auto v = parseI64(pieces[0], false, false);
                if (!v) continue;
                first = *v;
            }
            auto w = number_to_words_and(static_cast<u128>(first));
            if (!w) continue;
            return sign + *w + " point " + spell_digits(pieces[1]) + " " + std::string(info.plural);
        }
        auto v = parseU128(num);
        if (!v) continue;
        auto w = number_to_words_and(*v);
        if (!w) continue;
        return sign + *w + " " + std::string(*v == 1 ? info.singular : info.plural);
    }
    return std::nullopt;
}

}  // namespace

const UnitInfo* find_unit(std::string_view key) {
    auto it = UNITS().find(key);
    return it == UNITS().end() ? nullptr : &it->second;
}

Tag parse(std::string_view span) {
    std::string t = trim(span);
    // Every form starts with its number.
    if (t.empty() || !(isAsciiDigit(t[0]) || t[0] == '-' || t[0] == '.' || t[0] == ',')) return std::nullopt;
    if (auto r = letterSuffix(t)) return r;
    if (auto r = dimension(t)) return r;
    if (auto r = unitTable(t)) return r;
    std::size_t slash = t.find('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string left = trim(std::string_view(t).substr(0, slash));
    std::string right = trim(std::string_view(t).substr(slash + 1));
    const UnitInfo* unit = find_unit(right);
    if (!unit) return std::nullopt;
    Tag leftWords = left.empty() ? std::nullopt : parse(left);
    if (!leftWords) {
        std::string digits = replaceAll(left, ",", "");
        if (!allAsciiDigits(digits)) return std::nullopt;
        leftWords = wordsAnd(digits);
        if (!leftWords) return std::nullopt;
    }
    return *leftWords + " per " + std::string(unit->singular);
}

}  // namespace measure

namespace math {

Tag parse(std::string_view span) {
    std::string t = trim(span);
    if (!contains(t, "=")) return std::nullopt;
    for (std::string_view op : {"=", "+", "-", "*", "/"}) t = replaceAll(t, op, " " + std::string(op) + " ");
    std::vector<std::string> words;
    for (const auto& piece : splitWs(t)) {
        if (piece == "+") words.push_back("plus");
        else if (piece == "-") words.push_back("minus");
        else if (piece == "*") words.push_back("times");
        else if (piece == "/") words.push_back("divided by");
        else if (piece == "=") words.push_back("equals");
        else if (allAsciiDigits(piece)) {
            auto v = parseI64(piece, false, false);
            if (!v) return std::nullopt;
            words.push_back(number_to_words(*v));
        } else if (allAsciiLetters(piece)) {
            words.push_back(piece);
        } else {
            return std::nullopt;
        }
    }
    return join(words, " ");
}

}  // namespace math

namespace range {

namespace {

bool startsWithCurrency(std::string_view s) {
    for (std::string_view sign : {"$", "\xC2\xA3", "\xC2\xA5", "\xE2\x82\xA9", "\xE2\x82\xAC"})
        if (startsWith(s, sign)) return true;
    return false;
}

bool isDecadeText(std::string_view s) {
    if (!s.empty() && s[0] == '\'') s.remove_prefix(1);
    if (s.size() < 2 || s.back() != 's') return false;
    return allAsciiDigits(s.substr(0, s.size() - 1));
}

}  // namespace

Tag parse(std::string_view span) {
    std::string t = trim(span);
    if (t.size() > 3 && startsWith(t, "mid-")) {
        if (auto d = date::parse(t.substr(4))) return "mid " + *d;
        return std::nullopt;
    }
    if (std::size_t p = t.find('+'); p != std::string::npos) {
        std::string l = trim(std::string_view(t).substr(0, p)), r = trim(std::string_view(t).substr(p + 1));
        if (!l.empty() && !r.empty()) {
            auto a = cardinal::parse(l), b = cardinal::parse(r);
            if (a && b) return *a + " plus " + *b;
            return std::nullopt;
        }
    }
    if (std::size_t p = t.find('x'); p != std::string::npos) {
        std::string l = trim(std::string_view(t).substr(0, p)), r = trim(std::string_view(t).substr(p + 1));
        if (!l.empty() && !r.empty()) {
            auto a = cardinal::parse(l), b = cardinal::parse(r);
            if (a && b) return *a + " x " + *b;
        }
    }
    std::size_t p = t.find('-');
    if (p == std::string::npos) return std::nullopt;
    std::string l = trim(std::string_view(t).substr(0, p)), r = trim(std::string_view(t).substr(p + 1));
    if (l.empty() || r.empty()) return std::nullopt;
    if (startsWithCurrency(l) && startsWithCurrency(r)) {
        auto a = money::parse(l), b = money::parse(r);
        if (a && b) return *a + " to " + *b;
        return std::nullopt;
    }
    {
        auto a = time::parse(l), b = time::parse(r);
        if (a && b) return *a + " to " + *b;
    }
    if (auto b = measure::parse(r)) {
        auto a = cardinal::parse(l);
        if (!a) return std::nullopt;
        return *a + " to " + *b;
    }
    if (isDecadeText(l) && isDecadeText(r)) {
        auto a = date::parse(l), b = date::parse(r);
        if (a && b) return *a + " to " + *b;
        return std::nullopt;
    }
    if (l.size() == 4 && allAsciiDigits(l) && allAsciiDigits(r)) {
        std::string a = date::verbalize_year(static_cast<std::uint32_t>(std::stoul(l)));
        Tag b = r.size() == 4 ? Tag(date::verbalize_year(static_cast<std::uint32_t>(std::stoul(r)))) : cardinal::parse(r);
        if (!b) return std::nullopt;
        return a + " to " + *b;
    }
    auto a = cardinal::parse(l), b = cardinal::parse(r);
    if (a && b) return *a + " - " + *b;
    return std::nullopt;
}

}  // namespace range

}  // namespace zov::textnorm::tn::en
