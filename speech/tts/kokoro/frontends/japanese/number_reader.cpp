#include "speech/tts/kokoro/frontends/japanese/number_reader.hpp"

#include <vector>

#include "platform/text/text.hpp"

namespace zov::speech::JapaneseNumberReader {

namespace {

using Digits = std::vector<std::string>;

// Reading of one character: the digits, and "." as てん.
std::string r(const std::string& d) {
    static const char* const digits[] = {"ゼロ", "いち", "に", "さん", "よん", "ご", "ろく", "なな", "はち", "きゅう"};
    if (d.size() == 1 && d[0] >= '0' && d[0] <= '9') return digits[d[0] - '0'];
    if (d == ".") return "てん";
    return {};
}

std::string two(const Digits& d) {
    const std::string& t = d[0];
    const std::string& u = d[1];
    if (t == "0") return r(u);
    std::string out = t == "1" ? "じゅう" : r(t) + "じゅう";
    if (u != "0") out += r(u);
    return out;
}

std::string three(const Digits& d) {
    const std::string& h = d[0];
    std::string out = h == "1"   ? "ひゃく"
                      : h == "3" ? "さんびゃく"
                      : h == "6" ? "ろっぴゃく"
                      : h == "8" ? "はっぴゃく"
                                 : r(h) + "ひゃく";
    if (d[1] != "0") out += two({d[1], d[2]});
    else if (d[2] != "0") out += r(d[2]);
    return out;
}

std::string four(Digits d, bool standalone) {
    if (d == Digits{"0", "0", "0", "0"}) return {};
    while (!d.empty() && d.front() == "0") d.erase(d.begin());
    if (d.size() == 3) return three(d);
    if (d.size() == 2) return two(d);
    if (d.size() == 1) return r(d[0]);
    const std::string& k = d[0];
    std::string out = k == "1"   ? (standalone ? "せん" : "いっせん")
                      : k == "3" ? "さんぜん"
                      : k == "8" ? "はっせん"
                                 : r(k) + "せん";
    if (d[1] == "0") {
        if (d[2] != "0" || d[3] != "0") out += two({d[2], d[3]});
    } else {
        out += three({d[1], d[2], d[3]});
    }
    return out;
}

std::string longReading(const Digits& d) {
    const Digits head(d.begin(), d.end() - 4);
    const Digits tail(d.end() - 4, d.end());
    std::string out;
    if (head.size() == 5) {
        const Digits rest(head.begin() + 1, head.end());
        out = r(head[0]) + "おく" + four(rest, false);
        if (rest != Digits{"0", "0", "0", "0"}) out += "まん";
    } else {
        out = head.size() == 1   ? r(head[0])
              : head.size() == 2 ? two(head)
              : head.size() == 3 ? three(head)
                                 : four(head, false);
        out += "まん";
    }
    return out + four(tail, false);
}

std::string convert(const Digits& d) {
    switch (d.size()) {
        case 0: return {};
        case 1: return r(d[0]);
        case 2: return two(d);
        case 3: return three(d);
        case 4: return four(d, true);
        default: return longReading(d);
    }
}

}  // namespace

std::string hiragana(std::string_view input) {
    Digits d;
    for (auto& c : text::graphemes(input)) {
        if (c != ",") d.push_back(std::move(c));
    }
    if (d.empty()) return {};
    std::string out;
    if (d.size() > 9) {
        for (const auto& c : d) out += r(c);
        return out;
    }
    while (d.size() > 1 && d.front() == "0") d.erase(d.begin());
    return convert(d);
}

}  // namespace zov::speech::JapaneseNumberReader
