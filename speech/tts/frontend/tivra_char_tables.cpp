#include "speech/tts/frontend/tivra_char_tables.hpp"

#include "platform/text/text.hpp"
#include "speech/tts/frontend/tivra_scalar.hpp"

namespace zov::speech::TivraCharTables {

namespace {

// The accented letters of the common Western alphabets stay as they are
// (capitals; each small form is the capital + 0x20).
bool keptLetter(char32_t c) {
    if (c >= 0xE0 && c <= 0xFE) c -= 0x20;
    return (c >= 0xC0 && c <= 0xC5) || (c >= 0xC7 && c <= 0xCB) || (c >= 0xCD && c <= 0xCF) || c == 0xD1 ||
           (c >= 0xD3 && c <= 0xD6) || (c >= 0xD9 && c <= 0xDC);
}

std::unordered_map<char32_t, char32_t> buildFolds() {
    std::unordered_map<char32_t, char32_t> map;
    for (char32_t c = 0xC0; c <= 0x1EFF; ++c) {
        if (keptLetter(c)) continue;
        auto first = zov::text::firstCodePoint(zov::text::nfd(zov::text::fromCodePoint(c)));
        if (first && *first != c && TivraScalar::isAsciiLetter(*first)) map.emplace(c, *first);
    }
    return map;
}

}  // namespace

const std::unordered_map<char32_t, char32_t>& folds() {
    static const std::unordered_map<char32_t, char32_t> table = buildFolds();
    return table;
}

const std::array<std::string_view, 24> greekNames = {
    "alpha", "beta", "gamma",   "delta", "epsilon", "zeta", "eta",     "theta", "iota", "kappa", "lambda", "mu",
    "nu",    "xi",   "omicron", "pi",    "rho",     "sigma", "tau",    "upsilon", "phi", "chi",  "psi",    "omega"};

std::optional<char32_t> subscriptBase(char32_t c) {
    if (c >= 0x2080 && c <= 0x2089) return U'0' + (c - 0x2080);
    switch (c) {
        case 0x208A: return U'+';
        case 0x208B: return U'-';
        case 0x2090: return U'a';
        case 0x2091: return U'e';
        case 0x2092: return U'o';
        case 0x2093: return U'x';
        case 0x2095: return U'h';
        case 0x2096: return U'k';
        case 0x2097: return U'l';
        case 0x2098: return U'm';
        case 0x2099: return U'n';
        case 0x209A: return U'p';
        case 0x209B: return U's';
        case 0x209C: return U't';
        case 0x1D62: return U'i';
        case 0x2C7C: return U'j';
        default: return std::nullopt;
    }
}

bool isSpaceLike(char32_t c) {
    switch (c) {
        case U'*': case U'[': case U']': case U'{': case U'}':
        case 0x00B7: case 0x2013: case 0x2014: case 0x2022: case 0x2023:
        case 0x2190: case 0x2191: case 0x2192: case 0x2193:
        case 0x25E6: case 0x279C: case 0x27A1:
            return true;
        default:
            return false;
    }
}

std::optional<std::string_view> greek(char32_t c) {
    if (c >= 0x03B1 && c <= 0x03C1) return greekNames[c - 0x03B1];
    if (c >= 0x03C2 && c <= 0x03C9) return greekNames[c == 0x03C2 ? 17 : 17 + (c - 0x03C3)];
    if (c >= 0x0391 && c <= 0x03A1) return greekNames[c - 0x0391];
    if (c >= 0x03A3 && c <= 0x03A9) return greekNames[17 + (c - 0x03A3)];
    return std::nullopt;
}

std::optional<std::string_view> symbol(char32_t c) {
    switch (c) {
        case 0x00D7: return "times";
        case 0x00F7: return "divided by";
        case 0x2030: return "per mille";
        case 0x2211: return "sigma";
        case 0x221A: return "square root of";
        case 0x221E: return "infinity";
        case 0x2248: return "approximately";
        case 0x2260: return "is not equal to";
        case 0x2264: return "less than or equal to";
        case 0x2265: return "greater than or equal to";
        default: return std::nullopt;
    }
}

}  // namespace zov::speech::TivraCharTables
