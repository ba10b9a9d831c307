#include "textnorm/itn/en/itn.hpp"

#include "platform/text/text.hpp"

namespace zov::textnorm::itn::en {

namespace whitelist {

namespace {
struct Replacement {
    std::string_view spoken;
    std::string_view written;
    bool wholeSpanOnly;
};
const std::vector<Replacement>& REPLACEMENTS() {
    static const std::vector<Replacement> t{
        {"l g a eleven fifty", "LGA 1150", false}, {"p c i e x eight", "PCIe x8", true},
        {"s and p five hundred", "S&P 500", false}, {"seven eleven", "7-eleven", false},
        {"cat five e", "CAT5e", true},             {"c u d n n", "cuDNN", true},
        {"r t x", "RTX", true},                    {"for example", "e.g.", false},
        {"doctor", "dr.", false},                  {"misses", "mrs.", false},
        {"mister", "mr.", false},                  {"saint", "st.", false}};
    return t;
}
}  // namespace

Tag parse(std::string_view span) {
    std::string l = lower(span);
    std::string w = trim(l);
    std::string c(span);
    bool replaced = false;
    for (const auto& r : REPLACEMENTS()) {
        if (r.wholeSpanOnly) {
            if (w == r.spoken) return std::string(r.written);
            continue;
        }
        if (!contains(l, r.spoken)) continue;
        // Locate the stretch in the lower-cased working text, then cut c by characters.
        Lowered lc(c);
        std::size_t p = lc.text.find(r.spoken);
        if (p == std::string::npos) continue;
        std::size_t b = lc.start(p), e = lc.end(p + r.spoken.size());
        std::string written(r.written);
        auto first = zov::text::firstCodePoint(std::string_view(c).substr(b));
        if (first && zov::text::isUppercase(*first) && zov::text::isLetter(*first))
            written[0] = asciiUpperChar(written[0]);
        c.replace(b, e - b, written);
        replaced = true;
    }
    if (!replaced) return std::nullopt;
    return c;
}

}  // namespace whitelist

namespace punctuation {

namespace {
const std::vector<std::pair<std::string_view, std::string_view>>& PUNCTUATION() {
    static const std::vector<std::pair<std::string_view, std::string_view>> t{
        {"exclamation point", "!"}, {"exclamation mark", "!"},  {"question mark", "?"},
        {"open parenthesis", "("},  {"close parenthesis", ")"}, {"left parenthesis", "("},
        {"right parenthesis", ")"}, {"open bracket", "["},      {"close bracket", "]"},
        {"left bracket", "["},      {"right bracket", "]"},     {"open brace", "{"},
        {"close brace", "}"},       {"left brace", "{"},        {"right brace", "}"},
        {"double quote", "\""},     {"single quote", "'"},      {"forward slash", "/"},
        {"back slash", "\\"},       {"period", "."},            {"dot", "."},
        {"comma", ","},             {"colon", ":"},             {"semicolon", ";"},
        {"hyphen", "-"},            {"dash", "-"},              {"ellipsis", "..."},
        {"ampersand", "&"},         {"asterisk", "*"},          {"at sign", "@"},
        {"hash", "#"},              {"percent", "%"},           {"plus", "+"},
        {"equals", "="},            {"tilde", "~"},             {"underscore", "_"},
        {"pipe", "|"},              {"slash", "/"}};
    return t;
}
}  // namespace

Tag parse(std::string_view span) {
    std::string l = lower(trim(span));
    for (const auto& [spoken, written] : PUNCTUATION())
        if (l == spoken) return std::string(written);
    return std::nullopt;
}

}  // namespace punctuation

namespace word {

namespace {
bool isAsciiPunct(char c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}
}  // namespace

Tag parse(std::string_view span) {
    auto words = splitWs(span);
    if (words.size() >= 2) {
        bool letters = true;
        std::string prefix;
        for (std::size_t i = 0; i + 1 < words.size(); ++i) {
            if (words[i].size() != 1 || !isAsciiLetter(words[i][0])) {
                letters = false;
                break;
            }
            prefix += words[i];
        }
        if (letters) {
            if (auto v = cardinal::words_to_number(words.back()); v && toI64(*v)) return prefix + toString(*v);
        }
    }
    if (span.size() > 1 && isAsciiPunct(span.back())) {
        if (auto r = cardinal::parse(span.substr(0, span.size() - 1))) return *r + " " + span.back();
    }
    return std::nullopt;
}

}  // namespace word

}  // namespace zov::textnorm::itn::en
