#include "textnorm/itn/en/itn.hpp"

namespace zov::textnorm::itn::en::measure {

namespace {

// Number text of spoken number words: a decimal reading when they hold a
// point, else a whole number.
std::optional<std::string> readNumber(std::string_view words) {
    std::string n = trim(words);
    if (contains(n, " point ") || (n.size() > 5 && startsWith(n, "point "))) return decimal::parse(n);
    auto v = cardinal::words_to_number(n);
    if (!v || !toI64(*v)) return std::nullopt;
    return toString(*v);
}

struct Fallback {
    std::string_view word;
    std::string_view symbol;
};
constexpr Fallback kFallback[] = {
    {"foot", "ft"},          {"feet", "ft"},          {"mile", "mi"},          {"miles", "mi"},
    {"hour", "h"},           {"hours", "h"},          {"gram", "g"},           {"grams", "g"},
    {"meter", "m"},          {"meters", "m"},         {"liter", "l"},          {"liters", "l"},
    {"litre", "l"},          {"litres", "l"},         {"second", "s"},         {"seconds", "s"},
    {"minute", "min"},       {"minutes", "min"},      {"hectare", "ha"},       {"hectares", "ha"},
    {"kilogram", "kg"},      {"kilograms", "kg"},     {"kilometer", "km"},     {"kilometers", "km"},
    {"decimeter", "dm"},     {"decimeters", "dm"},    {"deci meter", "dm"},    {"deci meters", "dm"},
    {"nanometer", "nm"},     {"nanometers", "nm"},    {"centimeter", "cm"},    {"centimeters", "cm"},
    {"millimeter", "mm"},    {"millimeters", "mm"},   {"micrometer", "\xCE\xBCm"}, {"micrometers", "\xCE\xBCm"},
    {"milliliter", "ml"},    {"milliliters", "ml"}};

}  // namespace

const std::vector<UnitMapping>& get_unit_mappings() {
    static const std::vector<UnitMapping> units{
        {" kilo watt hours", "kWh"}, {" giga watt hours", "gWh"}, {" mega watt hours", "MWh"},
        {" watt hours", "Wh"}, {" kilograms force", "kgf"}, {" astronomical units", "au"},
        {" miles per hour", "mph"}, {" kilometers per hour", "km/h"}, {" square kilometers", "km\xC2\xB2"},
        {" square kilometer", "km\xC2\xB2"}, {" square meters", "m\xC2\xB2"}, {" square meter", "m\xC2\xB2"},
        {" square feet", "sq ft"}, {" square foot", "sq ft"}, {" square miles", "sq mi"},
        {" square mile", "sq mi"}, {" cubic meters", "m\xC2\xB3"}, {" cubic meter", "m\xC2\xB3"},
        {" cubic deci meters", "dm\xC2\xB3"}, {" cubic decimeters", "dm\xC2\xB3"}, {" peta bytes", "pb"},
        {" petabytes", "pb"}, {" giga bytes", "gb"}, {" gigabytes", "gb"}, {" mega bytes", "mb"},
        {" megabytes", "mb"}, {" kilo bytes", "kb"}, {" kilobytes", "kb"}, {" kilobits", "kb"},
        {" bytes", "b"}, {" megawatts", "mW"}, {" megawatt", "mW"}, {" kilowatts", "kW"},
        {" kilowatt", "kW"}, {" gigawatts", "gW"}, {" watts", "W"}, {" watt", "W"},
        {" horsepower", "hp"}, {" gigabits per second", "gbps"}, {" gigabit per second", "gbps"},
        {" megabits per second", "mbps"}, {" megabit per second", "mbps"}, {" degrees celsius", "\xC2\xB0" "C"},
        {" degree celsius", "\xC2\xB0" "C"}, {" degrees fahrenheit", "\xC2\xB0" "F"},
        {" degree fahrenheit", "\xC2\xB0" "F"}, {" kelvin", "K"}, {" megahertz", "mhz"},
        {" kilohertz", "khz"}, {" hertz", "hz"}, {" milli volt", "mv"}, {" millivolts", "mv"},
        {" volts", "v"}, {" volt", "v"}, {" mega siemens", "ms"}, {" micrometers", "\xCE\xBCm"},
        {" micrometer", "\xCE\xBCm"}, {" nanometers", "nm"}, {" nanometer", "nm"}, {" millimeters", "mm"},
        {" millimeter", "mm"}, {" centimeters", "cm"}, {" centimeter", "cm"}, {" kilometers", "km"},
        {" kilometer", "km"}, {" meters", "m"}, {" meter", "m"}, {" feet", "ft"}, {" foot", "ft"},
        {" miles", "mi"}, {" mile", "mi"}, {" ounces", "oz"}, {" ounce", "oz"}, {" kilograms", "kg"},
        {" kilogram", "kg"}, {" grams", "g"}, {" gram", "g"}, {" kilo liters", "kl"},
        {" milliliters", "ml"}, {" milliliter", "ml"}, {" liters", "l"}, {" liter", "l"}, {" c c", "cc"},
        {" hectares", "ha"}, {" hectare", "ha"}, {" hours", "h"}, {" hour", "h"}, {" lumens", "lm"},
        {" lumen", "lm"}, {" percent", "%"}};
    return units;
}

std::optional<std::string> get_unit_symbol(std::string_view word) {
    std::string w = trim(word);
    for (const auto& u : get_unit_mappings()) {
        std::string_view name = std::string_view(u.spoken).substr(1);
        std::string_view stripped = name;
        while (!stripped.empty() && stripped.back() == 's') stripped.remove_suffix(1);
        if (w == name || w == stripped) return std::string(u.symbol);
    }
    for (const auto& f : kFallback)
        if (w == f.word) return std::string(f.symbol);
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view text) {
    bool negative = false;
    std::string_view rest = text;
    if (rest.size() > 5 && startsWith(rest, "minus ")) {
        rest.remove_prefix(6);
        negative = true;
    }
    std::string unit;
    std::string_view numberWords;
    if (rest.size() > 14 && endsWith(rest, " miles per hour")) {
        unit = "mph";
        numberWords = rest.substr(0, rest.size() - 15);
    } else if (std::size_t p = rest.rfind(" square "); p != std::string_view::npos) {
        auto sym = get_unit_symbol(rest.substr(p + 8));
        if (!sym) return std::nullopt;
        unit = *sym == "ft" ? "sq ft" : *sym == "mi" ? "sq mi" : *sym + "\xC2\xB2";
        numberWords = rest.substr(0, p);
    } else if (std::size_t q = rest.rfind(" cubic "); q != std::string_view::npos) {
        auto sym = get_unit_symbol(rest.substr(q + 7));
        if (!sym) return std::nullopt;
        unit = *sym + "\xC2\xB3";
        numberWords = rest.substr(0, q);
    } else {
        bool found = false;
        for (const auto& u : get_unit_mappings()) {
            if (endsWith(rest, u.spoken)) {
                unit = u.symbol;
                numberWords = rest.substr(0, rest.size() - std::string_view(u.spoken).size());
                found = true;
                break;
            }
        }
        if (!found) return std::nullopt;
    }
    auto number = readNumber(numberWords);
    if (!number) return std::nullopt;
    return std::make_pair((negative ? "-" : "") + *number, unit);
}

Tag parse(std::string_view span) {
    std::string t = trim(lower(span));
    auto tryConnectors = [&]() -> Tag {
        if (t.size() > 14 && endsWith(t, " miles per hour")) {
            if (auto n = readNumber(std::string_view(t).substr(0, t.size() - 15))) return *n + " mph";
            return std::nullopt;
        }
        constexpr std::string_view kgf = " kilograms force per square centimeter";
        if (t.size() >= 38 && endsWith(t, kgf)) {
            if (auto n = readNumber(std::string_view(t).substr(0, t.size() - kgf.size()))) return *n + " kgf/cm\xC2\xB2";
            return std::nullopt;
        }
        if (std::size_t p = t.find(" per square "); p != std::string::npos) {
            auto n = readNumber(t.substr(0, p));
            auto sym = get_unit_symbol(t.substr(p + 12));
            if (n && sym) return *n + " /" + *sym + "\xC2\xB2";
            return std::nullopt;
        }
        if (std::size_t p = t.find(" per cubic "); p != std::string::npos) {
            auto n = readNumber(t.substr(0, p));
            auto sym = get_unit_symbol(t.substr(p + 11));
            if (n && sym) return *n + " /" + *sym + "\xC2\xB3";
            return std::nullopt;
        }
        if (std::size_t p = t.find(" per "); p != std::string::npos) {
            auto nu = parse_number_and_unit(t.substr(0, p));
            auto sym = get_unit_symbol(t.substr(p + 5));
            if (nu && sym) return nu->first + " " + nu->second + "/" + *sym;
            return std::nullopt;
        }
        return std::nullopt;
    };
    if (auto r = tryConnectors()) return r;
    if (auto nu = parse_number_and_unit(t)) return nu->first + " " + nu->second;
    return std::nullopt;
}

}  // namespace zov::textnorm::itn::en::measure
