#include "textnorm/itn/en/itn.hpp"

namespace zov::textnorm::itn::en::electronic {

namespace {

std::optional<char> digitWord(std::string_view w) {
    if (w == "zero" || w == "oh") return '0';
    static const std::string_view names[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    for (int i = 0; i < 9; ++i)
        if (names[i] == w) return static_cast<char>('1' + i);
    return std::nullopt;
}

bool isStopWord(std::string_view w) {
    static const std::string_view s[] = {"or",   "an",    "is",   "in",   "on",    "at",    "to",    "of",
                                         "by",   "as",    "it",   "be",   "do",    "and",   "the",   "for",
                                         "but",  "not",   "are",  "was",  "has",   "had",   "did",   "may",
                                         "can",  "with",  "from", "this", "that",  "were",  "been",  "have",
                                         "does", "will",  "would", "could", "might", "shall", "should"};
    for (auto x : s)
        if (x == w) return true;
    return false;
}

}  // namespace

std::string parse_domain_part_with_case(std::string_view text) {
    auto words = splitWs(text);
    std::string O;
    std::size_t i = 0;
    auto stop = [&]() {
        std::string rest = join(words, " ", i);
        if (!O.empty()) O += ' ';
        O += rest;
        return O;
    };
    while (i < words.size()) {
        const std::string& w = words[i];
        std::string lw = asciiLower(w);
        if (w.size() >= 2 && isStopWord(lw)) return stop();
        if (lw == "dot") { O += '.'; ++i; continue; }
        if (lw == "dash" || lw == "hyphen") { O += '-'; ++i; continue; }
        if (lw == "slash") { O += '/'; ++i; continue; }
        if (lw == "colon") { O += ':'; ++i; continue; }
        char c;
        if (w.size() == 1 && (isAsciiLetter(w[0]) || isAsciiDigit(w[0]))) {
            c = w[0];
        } else if (auto d = digitWord(lw)) {
            c = *d;
        } else if (w.size() == 1) {
            return stop();
        } else if (allAsciiLetters(w)) {
            O += w;
            ++i;
            continue;
        } else {
            return stop();
        }
        if (isAsciiLetter(c) && i + 1 < words.size()) {
            const std::string& n = words[i + 1];
            std::string ln = asciiLower(n);
            if (n.size() > 1 && allAsciiLetters(n) && ln != "dot" && ln != "dash" && ln != "slash" && ln != "colon" &&
                ln != "hyphen") {
                O += asciiLowerChar(c);
                O += n;
                i += 2;
                continue;
            }
        }
        O += c;
        ++i;
    }
    return O;
}

Tag parse(std::string_view S) {
    std::string T = trim(S);
    Lowered lt(T);
    const std::string& L = lt.text;
    // E-mail address.
    if (std::size_t at = L.find(" at "); at != std::string::npos && contains(L.substr(at + 4), " dot ")) {
        std::string user = T.substr(0, lt.start(at));
        std::string domain = T.substr(lt.start(at + 4));
        std::string U;
        bool afterDot = false;
        auto uw = splitWs(user);
        for (std::size_t k = 0; k < uw.size(); ++k) {
            const std::string& w = uw[k];
            std::string lw = lower(w);
            if (auto d = digitWord(lw); d || lw == "o") {
                if (afterDot) U += ' ';
                U += d ? *d : '0';
                afterDot = false;
            } else if (lw == "dot") {
                if (k == 0) U += w + " ";
                else U += '.';
                afterDot = false;
            } else if (lw == "dash" || lw == "hyphen") {
                U += '-';
                afterDot = false;
            } else if (lw == "underscore") {
                U += '_';
                afterDot = false;
            } else if (w.size() == 1) {
                if (afterDot) U += ' ';
                U += w;
                afterDot = false;
            } else {
                if (afterDot) U += ' ';
                U += w;
                afterDot = contains(w, ".");
            }
        }
        return U + "@" + parse_domain_part_with_case(domain);
    }
    // Web address.
    static const std::pair<std::string_view, std::string_view> prefixes[] = {
        {"h t t p s colon slash slash ", "https://"}, {"h t t p colon slash slash ", "http://"},
        {"https colon slash slash ", "https://"},     {"http colon slash slash ", "http://"},
        {"w w w dot ", "www."},                       {"w w w. ", "www."},
        {"w w w . ", "www."}};
    for (const auto& [spoken, written] : prefixes) {
        if (startsWith(L, spoken)) return std::string(written) + parse_domain_part_with_case(T.substr(lt.start(spoken.size())));
    }
    // Bare domain.
    if (contains(L, " dot ")) {
        std::string r = parse_domain_part_with_case(T);
        if (contains(r, ".")) return r;
    }
    return std::nullopt;
}

}  // namespace zov::textnorm::itn::en::electronic
