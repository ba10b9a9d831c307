#include <map>
#include <set>

#include "platform/text/properties.hpp"
#include "platform/text/text.hpp"
#include "speech/tts/kokoro/frontends/spanish/spanish_g2p.hpp"

namespace zov::speech::SpanishG2P {

namespace {

const std::set<std::string>& vowelLetters() {
    static const std::set<std::string> s = {"a", "e", "i", "o", "u", "á", "é", "í", "ó", "ú", "ü"};
    return s;
}

const std::set<std::string>& spanishLetters() {
    static const std::set<std::string> s = [] {
        std::set<std::string> out;
        for (const auto& c : text::graphemes("abcdefghijklmnopqrstuvwxyzáéíóúüñ")) out.insert(c);
        return out;
    }();
    return s;
}

const std::set<std::string>& onsetClusters() {
    static const std::set<std::string> s = {"pɾ", "bɾ", "tɾ", "dɾ", "kɾ", "ɡɾ", "fɾ", "pl", "bl", "kl", "ɡl", "fl", "tl"};
    return s;
}

const std::map<std::string, std::string>& fallingDiphthongs() {
    static const std::map<std::string, std::string> m = {{"ai", "I"},  {"au", "W"},  {"ei", "A"}, {"oi", "oɪ"},
                                                         {"eu", "eʊ"}, {"ui", "uj"}, {"ou", "oʊ"}};
    return m;
}

bool isFrontVowelLetter(const std::string& c) { return c == "e" || c == "i" || c == "é" || c == "í"; }

std::string written(const Segment& s) {
    if (s.kind != SegmentKind::glide) return s.phone;
    return s.phone == "i" ? "j" : "w";
}

std::string joinedGraphemes(const std::vector<std::string>& chars, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && i < chars.size(); ++i) out += chars[i];
    return out;
}

}  // namespace

std::string stripAccent(std::string_view character) {
    static const std::map<std::string, std::string, std::less<>> m = {{"á", "a"}, {"é", "e"}, {"í", "i"},
                                                                      {"ó", "o"}, {"ú", "u"}, {"ü", "u"}};
    const auto it = m.find(character);
    return it == m.end() ? std::string(character) : it->second;
}

std::string foldForeign(std::string_view input) {
    std::string out;
    for (const auto& c : text::graphemes(input)) {
        if (spanishLetters().count(c)) {
            out += c;
            continue;
        }
        std::u32string kept;
        for (char32_t s : text::toUtf32(text::nfd(c))) {
            if (!text::hasDiacritic(s)) kept.push_back(s);
        }
        const std::string rest = text::fromUtf32(kept);
        if (rest.empty()) continue;
        bool allSpanish = true;
        for (const auto& r : text::graphemes(rest)) allSpanish = allSpanish && spanishLetters().count(r);
        if (allSpanish) out += rest;
    }
    return out;
}

std::vector<Segment> segment(const std::vector<std::string>& letters) {
    std::vector<Segment> out;
    const std::size_t n = letters.size();
    auto add = [&](std::string phone, SegmentKind kind = SegmentKind::consonant, bool accented = false) {
        out.push_back({std::move(phone), kind, accented});
    };
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& l = letters[i];
        const std::string next = i + 1 < n ? letters[i + 1] : std::string();
        const bool last = i + 1 == n;
        if (l == "a" || l == "e" || l == "o" || l == "á" || l == "é" || l == "ó") {
            add(stripAccent(l), SegmentKind::vowel, l == "á" || l == "é" || l == "ó");
        } else if (l == "í" || l == "ú") {
            add(stripAccent(l), SegmentKind::vowel, true);
        } else if (l == "i" || l == "u" || l == "ü") {
            add(stripAccent(l), SegmentKind::glide);
        } else if (l == "y") {
            if (!next.empty() && vowelLetters().count(next)) {
                add("ʝ");
            } else if (last && !out.empty() && out.back().phone == "u") {
                out.back().kind = SegmentKind::vowel;
                add("j");
            } else {
                add("i", SegmentKind::glide);
            }
        } else if (l == "c") {
            if (next == "h") {
                add("ʧ");
                ++i;
            } else if (isFrontVowelLetter(next)) {
                add("θ");
            } else {
                add("k");
            }
        } else if (l == "q") {
            add("k");
            if (next == "u") ++i;
        } else if (l == "g") {
            if (last) {
                if (!out.empty() && out.back().phone == "n") out.back().phone = "ŋ";
                else add("ɡ");
            } else if (isFrontVowelLetter(next)) {
                add("x");
            } else if (next == "u" && i + 2 < n && isFrontVowelLetter(letters[i + 2])) {
                add("ɡ");
                ++i;
            } else {
                add("ɡ");
            }
        } else if (l == "j") {
            add("x");
        } else if (l == "h") {
            if (i != 0 && !last) add("");
        } else if (l == "l") {
            if (next == "l") {
                add("ʎ");
                ++i;
            } else {
                add("l");
            }
        } else if (l == "r") {
            if (next == "r") {
                add("r");
                ++i;
            } else if (i == 0 || (!out.empty() && (out.back().phone == "n" || out.back().phone == "l" ||
                                                   out.back().phone == "s"))) {
                add("r");
            } else {
                add("ɾ");
            }
        } else if (l == "ñ") {
            add("ɲ");
        } else if (l == "v") {
            add("b");
        } else if (l == "z") {
            add("θ");
        } else if (l == "x") {
            add("k");
            add("s");
        } else {
            add(l);
        }
    }
    return out;
}

std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& segs) {
    const std::size_t n = segs.size();
    if (n == 0) return std::nullopt;
    auto isC = [&](std::size_t i) { return segs[i].kind == SegmentKind::consonant; };
    auto isG = [&](std::size_t i) { return segs[i].kind == SegmentKind::glide; };
    if (isG(0) && (n == 1 || isC(1))) segs[0].kind = SegmentKind::vowel;
    if (n > 1) {
        for (std::size_t k = 1; k < n; ++k) {
            if (isG(k) && isC(k - 1) && (k == n - 1 || isC(k + 1))) segs[k].kind = SegmentKind::vowel;
        }
        for (std::size_t i = 1; i + 1 < n; ++i) {
            if (!isG(i) || segs[i + 1].kind != SegmentKind::vowel) continue;
            const std::string& liquid = segs[i - 1].phone;
            if (liquid != "l" && liquid != "r" && liquid != "ɾ") continue;
            if (i == 1 || isC(i - 2) || liquid == "r") segs[i].kind = SegmentKind::vowel;
        }
        for (std::size_t i = 1; i < n; ++i) {
            if (isG(i) && isG(i - 1)) segs[i].kind = SegmentKind::vowel;
        }
    }
    std::vector<std::vector<std::size_t>> nuclei;
    std::vector<std::size_t> current;
    bool currentHasVowel = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (isC(i)) {
            if (!current.empty()) nuclei.push_back(current);
            current.clear();
            currentHasVowel = false;
            continue;
        }
        const bool vowel = segs[i].kind == SegmentKind::vowel;
        if (!current.empty() && vowel && currentHasVowel) {
            nuclei.push_back(current);
            current.clear();
            currentHasVowel = false;
        }
        current.push_back(i);
        currentHasVowel = currentHasVowel || vowel;
    }
    if (!current.empty()) nuclei.push_back(current);
    if (nuclei.empty()) return std::nullopt;

    std::vector<Syllable> syllables;
    std::size_t consonantStart = 0;
    for (std::size_t k = 0; k < nuclei.size(); ++k) {
        std::vector<std::size_t> between;
        for (std::size_t i = consonantStart; i < nuclei[k].front(); ++i) between.push_back(i);
        Syllable syl;
        syl.nucleus = nuclei[k];
        if (k == 0 || between.size() < 2) {
            syl.onset = between;
        } else {
            const std::size_t m = between.size();
            const bool cluster =
                onsetClusters().count(segs[between[m - 2]].phone + segs[between[m - 1]].phone) > 0;
            const std::size_t onsetSize = cluster ? 2 : 1;
            syllables.back().coda.assign(between.begin(), between.end() - static_cast<long>(onsetSize));
            syl.onset.assign(between.end() - static_cast<long>(onsetSize), between.end());
        }
        syllables.push_back(std::move(syl));
        consonantStart = nuclei[k].back() + 1;
    }
    for (std::size_t i = consonantStart; i < n; ++i) syllables.back().coda.push_back(i);
    return syllables;
}

std::size_t stressedSyllable(std::string_view word, const std::vector<Segment>& segments,
                             const std::vector<Syllable>& syllables) {
    for (std::size_t i = 0; i < syllables.size(); ++i) {
        for (std::size_t p : syllables[i].nucleus) {
            if (segments[p].accented) return i;
        }
    }
    if (syllables.size() == 1) return 0;
    const auto chars = text::graphemes(word);
    static const std::set<std::string> penultimateEndings = {"a", "e", "i", "o", "u", "n", "s"};
    if (!chars.empty() && penultimateEndings.count(chars.back())) return syllables.size() - 2;
    return syllables.size() - 1;
}

std::pair<std::string, std::string> nucleus(const Syllable& syllable, const std::vector<Segment>& segs) {
    const auto& nuc = syllable.nucleus;
    const std::size_t m = nuc.size();
    if (m >= 2 && segs[nuc[m - 1]].kind == SegmentKind::glide && segs[nuc[m - 2]].kind == SegmentKind::vowel) {
        const auto it = fallingDiphthongs().find(segs[nuc[m - 2]].phone + segs[nuc[m - 1]].phone);
        if (it != fallingDiphthongs().end()) {
            std::string before;
            for (std::size_t i = 0; i + 2 < m; ++i) before += written(segs[nuc[i]]);
            return {before, it->second};
        }
    }
    std::size_t v = m - 1;
    for (std::size_t i = 0; i < m; ++i) {
        if (segs[nuc[i]].kind == SegmentKind::vowel) {
            v = i;
            break;
        }
    }
    std::pair<std::string, std::string> out;
    for (std::size_t i = 0; i < m; ++i) (i < v ? out.first : out.second) += written(segs[nuc[i]]);
    return out;
}

std::string phonemizeWord(std::string_view word, Stress stress) {
    const std::string w = text::toLower(text::nfc(text::sanitizeUtf8(word)));
    const auto chars = text::graphemes(w);
    if (stress == Stress::primary && chars.size() >= 7 && w.ends_with("mente")) {
        return phonemizeWord(joinedGraphemes(chars, chars.size() - 5), Stress::primary) + "mˈente";
    }
    auto segs = segment(text::graphemes(foldForeign(w)));
    const auto syllables = syllabify(segs);
    if (!syllables) {
        std::string out;
        for (const auto& s : segs) out += s.phone;
        return out;
    }
    const std::size_t s = stressedSyllable(w, segs, *syllables);
    std::string out;
    for (std::size_t i = 0; i < syllables->size(); ++i) {
        const Syllable& syl = (*syllables)[i];
        for (std::size_t p : syl.onset) out += segs[p].phone;
        auto [first, second] = nucleus(syl, segs);
        std::string mark;
        if (i == s) {
            mark = stress == Stress::primary ? "ˈ" : stress == Stress::secondary ? "ˌ" : "";
        } else if (stress == Stress::primary && i + 1 < s && i % 2 == 0) {
            mark = "ˌ";
        }
        if (i == s && stress == Stress::primary && second == "e" && !syl.coda.empty() &&
            segs[syl.coda.front()].phone == "n") {
            const bool followedByOnset = i + 1 < syllables->size() && !(*syllables)[i + 1].onset.empty();
            if (syl.coda.size() > 1 || followedByOnset) second = "ɛ";
        }
        out += first + mark + second;
        for (std::size_t p : syl.coda) out += segs[p].phone;
    }
    return out;
}

}  // namespace zov::speech::SpanishG2P
