#include "textnorm/itn/en/itn.hpp"

namespace zov::textnorm::itn::en::telephone {

namespace {

std::optional<i128> wtn(std::string_view text) { return cardinal::words_to_number(text); }

bool isLetterWord(std::string_view w) {
    return w.size() == 1 && isAsciiLetter(w[0]) && w[0] != 'o' && w[0] != 'O';
}

bool isPhoneWord(std::string_view w) {
    return word_to_digit(w) || w == "double" || w == "triple" || is_teen_word(w) || is_tens_word(w);
}

bool isScaleWord(std::string_view w) {
    static const std::string_view s[] = {"hundred", "thousand", "lakh", "crore", "million",
                                         "billion", "trillion", "quadrillion", "quintillion", "sextillion"};
    for (auto x : s)
        if (x == w) return true;
    return false;
}

// Digit-sequence reading; `dotted` reads a piece of a dotted group.
Tag digitSequence(std::string_view text, bool dotted) {
    auto words = splitWs(text);
    std::string out;
    for (std::size_t i = 0; i < words.size();) {
        const std::string& w = words[i];
        bool hasNext = i + 1 < words.size();
        if (w == "double" && hasNext) {
            if (auto d = word_to_digit(words[i + 1])) {
                out += std::string(2, *d);
                i += 2;
                continue;
            }
            if (auto v = wtn(words[i + 1])) {
                out += toString(*v) + toString(*v);
                i += 2;
                continue;
            }
        }
        if (!dotted && w == "triple" && hasNext) {
            if (auto d = word_to_digit(words[i + 1])) {
                out += std::string(3, *d);
                i += 2;
                continue;
            }
        }
        if (auto d = word_to_digit(w)) {
            out += *d;
            ++i;
            continue;
        }
        if (auto v = wtn(w)) {
            if (hasNext) {
                if (auto c = wtn(w + " " + words[i + 1]); c && (dotted || *c != *v)) {
                    out += toString(*c);
                    i += 2;
                    continue;
                }
            }
            out += toString(*v);
            ++i;
            continue;
        }
        ++i;  // filler words vanish
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::string group(const std::string& d) {
    std::size_t n = d.size();
    auto s = [&](std::size_t a, std::size_t b) { return d.substr(a, b - a); };
    if (n <= 3) return d;
    if (n == 7) return s(0, 3) + "-" + s(3, 7);
    if (n == 10) return s(0, 3) + "-" + s(3, 6) + "-" + s(6, 10);
    if (n == 11) return s(0, 1) + " " + s(1, 4) + "-" + s(4, 7) + "-" + s(7, 11);
    if (n < 12) return s(0, 3) + "-" + s(3, n);
    return s(0, 3) + " " + s(3, 7) + " " + s(7, n - 4) + " " + s(n - 4, n);
}

}  // namespace

std::optional<char> word_to_digit(std::string_view w) {
    if (w == "zero" || w == "oh" || w == "o") return '0';
    static const std::string_view names[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    for (int i = 0; i < 9; ++i)
        if (names[i] == w) return static_cast<char>('1' + i);
    return std::nullopt;
}

bool is_teen_word(std::string_view w) {
    static const std::string_view t[] = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                         "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
    for (auto x : t)
        if (x == w) return true;
    return false;
}

bool is_tens_word(std::string_view w) {
    static const std::string_view t[] = {"twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
    for (auto x : t)
        if (x == w) return true;
    return false;
}

bool should_uppercase_abbrev(std::string_view w) {
    static const std::string_view t[] = {"rx", "rtx", "gtx", "amd", "cpu", "gpu", "usb", "hdmi"};
    for (auto x : t)
        if (x == w) return true;
    return false;
}

Tag parse_digit_sequence_with_double(std::string_view text) { return digitSequence(text, false); }

Tag parse_phone_number(std::string_view T) {
    std::string prefix;
    std::string rest(T);
    bool plus = T.size() >= 5 && startsWith(T, "plus ");
    bool hasCode = false;
    if (plus) {
        auto w = splitWs(T.substr(5));
        std::size_t used = 0;
        std::string code;
        if (w.size() >= 2 && is_tens_word(w[0])) {
            if (auto v = wtn(w[0] + " " + w[1]); v && *v >= 10 && *v <= 999) {
                code = toString(*v);
                used = 2;
            }
        }
        if (used == 0 && !w.empty() && word_to_digit(w[0])) {
            code = std::string(1, *word_to_digit(w[0]));
            used = 1;
            if (w.size() >= 2 && word_to_digit(w[1])) {
                code += *word_to_digit(w[1]);
                used = 2;
            }
        }
        if (used == 0 && !w.empty() && is_tens_word(w[0])) {
            if (auto v = wtn(w[0]); v && *v >= 10 && *v <= 99) {
                code = toString(*v);
                used = 1;
            }
        }
        if (used > 0) {
            hasCode = true;
            prefix = "+" + code;
            rest = join(w, " ", used);
        }
    }
    std::optional<std::string> digits;
    if (hasCode && rest.empty()) digits = std::nullopt;
    else digits = digitSequence(rest, false);
    if (!digits) return std::nullopt;
    if (!plus && digits->size() <= 2) return std::nullopt;
    std::string grouped = group(*digits);
    return hasCode ? prefix + " " + grouped : grouped;
}

Tag parse(std::string_view S) {
    Lowered ls(S);
    std::string L = trim(ls.text);
    if (contains(L, ",") || contains(L, " point ")) return std::nullopt;

    // Dotted groups.
    if (contains(L, " dot ")) {
        std::string out;
        auto pieces = splitOn(L, " dot ");
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            auto d = digitSequence(pieces[i], true);
            if (!d) return std::nullopt;
            if (i) out += ".";
            out += *d;
        }
        return out;
    }
    // Social security number.
    if (std::size_t p = L.find("ssn"); p != std::string::npos) {
        std::size_t q = ls.text.find("ssn");
        std::string label(S.substr(ls.start(q), ls.end(q + 3) - ls.start(q)));
        std::string R = trimStart(L.substr(p + 3));
        if (startsWith(R, "is ")) R = R.substr(3);
        auto d = digitSequence(R, false);
        if (!d || d->size() < 9) return std::nullopt;
        std::string number = d->substr(0, 3) + "-" + d->substr(3, 2) + "-" + d->substr(5, 4);
        if (p == 0) return label + " is " + number;
        return trim(L.substr(0, p)) + " " + label + " is " + number;
    }
    // Letter-and-digit codes.
    auto words = splitWs(S);
    if (words.size() >= 2) {
        std::vector<std::string> lw;
        for (const auto& w : words) lw.push_back(lower(w));
        bool anyLetter = false, anyNumber = false, allKnown = true;
        for (const auto& w : lw) {
            bool letter = isLetterWord(w);
            bool number = word_to_digit(w) || is_tens_word(w) || is_teen_word(w);
            anyLetter |= letter;
            anyNumber |= number;
            allKnown &= letter || number;
        }
        if (anyLetter && anyNumber) {
            bool codeMode = word_to_digit(lw[0]).has_value() && allKnown;
            std::string O, G;
            bool lastNumeric = false;
            auto endsSpace = [&] { return !O.empty() && O.back() == ' '; };
            auto flushGroup = [&] {
                if (G.empty()) return;
                if (!codeMode && !lastNumeric && !O.empty() && !endsSpace()) O += ' ';
                O += should_uppercase_abbrev(G) ? asciiUpper(G) : G;
                if (!codeMode && !lastNumeric && G != "x") O += ' ';
                G.clear();
            };
            for (std::size_t i = 0; i < words.size();) {
                const std::string& w = lw[i];
                if (isLetterWord(w)) {
                    G += asciiLowerChar(w[0]);
                    ++i;
                    continue;
                }
                flushGroup();
                if (i + 1 < words.size()) {
                    const std::string& n = lw[i + 1];
                    if (is_tens_word(w) && is_tens_word(n)) {
                        auto a = wtn(w), b = wtn(n);
                        if (a && b) {
                            O += toString((*a / 10) * 1000 + *b);
                            lastNumeric = true;
                            i += 2;
                            continue;
                        }
                    }
                    if (is_teen_word(w) && is_tens_word(n)) {
                        auto a = wtn(w), b = wtn(n);
                        if (a && b) {
                            O += toString(*a * 100 + *b);
                            lastNumeric = true;
                            i += 2;
                            continue;
                        }
                    }
                    if (is_tens_word(w)) {
                        auto c = wtn(w + " " + n);
                        i128 alone = wtn(w).value_or(0);
                        if (c && *c > alone) {
                            O += toString(*c);
                            lastNumeric = true;
                            i += 2;
                            continue;
                        }
                    }
                }
                if (auto d = word_to_digit(w)) {
                    O += *d;
                    lastNumeric = true;
                } else if (auto v = wtn(w); v && *v >= 10 && *v <= 99) {
                    O += toString(*v);
                    lastNumeric = true;
                } else {
                    if (!O.empty() && !endsSpace()) O += ' ';
                    O += words[i];
                    lastNumeric = false;
                }
                ++i;
            }
            if (!G.empty()) O += should_uppercase_abbrev(G) ? asciiUpper(G) : G;
            if (!O.empty() && O != S) return O;
        }
    }
    // Phone-number fallback.
    bool phone = false, scale = false;
    for (const auto& w : splitWs(L)) {
        phone |= isPhoneWord(w);
        scale |= isScaleWord(w);
    }
    if (phone && !scale) return parse_phone_number(L);
    return std::nullopt;
}

}  // namespace zov::textnorm::itn::en::telephone
