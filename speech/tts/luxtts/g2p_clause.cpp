// Pronunciation of one clause: phrases, part-of-speech context for
// homographs, pause marks, the choice among a word's context forms, and words
// outside the lexicon.
#include <algorithm>

#include "platform/text/text.hpp"
#include "speech/tts/luxtts/g2p.hpp"

namespace zov::speech {

namespace {

using Chars = std::vector<std::string>;

const std::string kPrimary = "\u02C8", kSecondary = "\u02CC";

bool inSet(const std::optional<std::string>& c, const std::unordered_set<std::string>& set) {
    return c && set.count(*c);
}

const std::unordered_set<std::string>& vowelScalars() {
    static const std::unordered_set<std::string> set = {
        "a", "e", "i", "o", "u", "\u00E6", "\u0251", "\u0250", "\u0254", "\u0259",
        "\u025B", "\u025C", "\u026A", "\u028A", "\u028C", "\u0289", "\u0252", "\u025A", "\u1D7B"};
    return set;
}

std::string withApostrophe(std::string_view word) {
    std::string w(word);
    for (std::size_t at; (at = w.find("\u2019")) != std::string::npos;) w.replace(at, 3, "'");
    return w;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string withoutLastChar(const std::string& s) {
    const auto chars = text::graphemes(s);
    return chars.empty() ? s : s.substr(0, s.size() - chars.back().size());
}

bool firstIsUpper(const std::string& word) {
    const auto c = text::firstCodePoint(word);
    return c && text::isUppercase(*c);
}

bool charIs(const std::string& c, bool (*pred)(char32_t)) {
    const auto cp = text::firstCodePoint(c);
    return cp && pred(*cp);
}

// The form of a lexicon row in its context. `stressedAfter` is cleared when
// the reduced form is taken.
std::string wordForm(const LuxTtsG2p::Row& row, bool atEnd, bool atStart, const std::optional<std::string>& next,
                     bool nextIsBreak, bool& stressedAfter, bool useStart = true) {
    if (atEnd) return row.final.value_or(row.mid);
    if (!row.unstr || stressedAfter || nextIsBreak) {
        if (nextIsBreak) return row.pause.value_or(row.mid);
        if (next == "\u0279" && row.rvar) return *row.rvar;
        if (inSet(next, vowelScalars()) && row.vowel) return *row.vowel;
        if (useStart && atStart && row.start) return *row.start;
        return row.mid;
    }
    std::string result = *row.unstr;
    if (row.vowel && inSet(next, vowelScalars()) && !row.mid.empty()) {
        const std::string c = text::graphemes(row.mid).back();
        if (row.mid + "\u0279" == *row.vowel && endsWith(*row.unstr, c))
            result = *row.unstr + "\u0279";
        else if (withoutLastChar(row.mid) + "\u027E" == *row.vowel && endsWith(*row.unstr, c))
            result = withoutLastChar(*row.unstr) + "\u027E";
    }
    stressedAfter = false;
    return result;
}

}  // namespace

struct LuxTtsG2p::Counters {
    int verb = 0, verbS = 0, noun = 0, past = 0;

    std::optional<std::string> homographKey(const std::string& token) const {
        if (verb > 0) return "verb";
        if (verbS > 0 && endsWith(text::toLower(token), "s")) return "verb";
        if (past > 0) return "past";
        if (noun > 0) return "noun";
        return std::nullopt;
    }
};

std::optional<std::string> LuxTtsG2p::flagWord(std::string_view token) {
    const std::string t = text::toLower(withApostrophe(token));
    if (t == "i" && token != "I") return std::nullopt;
    static const std::unordered_map<std::string, std::string> contractionBase = {
        {"won't", "will"}, {"can't", "can"}, {"shan't", "shall"}};
    if (const auto it = contractionBase.find(t); it != contractionBase.end()) return it->second;
    if (endsWith(t, "n't")) return t.substr(0, t.size() - 3);
    if (endsWith(t, "'ll")) return std::string("will");
    if (endsWith(t, "'ve")) return std::string("have");
    if (endsWith(t, "'s")) return std::string("is");
    return t;
}

std::optional<std::string> LuxTtsG2p::firstPhone(std::string_view pronunciation) {
    for (const auto& c : text::graphemes(pronunciation))
        if (c != kPrimary && c != kSecondary) return c;
    return std::nullopt;
}

std::string LuxTtsG2p::suffixS(std::string_view pronunciation) {
    if (pronunciation.empty()) return "";
    const std::string last = text::graphemes(pronunciation).back();
    static const std::unordered_set<std::string> sibilant = {"s", "z", "\u0283", "\u0292"};
    static const std::unordered_set<std::string> voiceless = {"p", "t", "k", "f", "\u03B8", "s", "\u0283"};
    if (sibilant.count(last)) return std::string(pronunciation) + "\u026Az";
    if (voiceless.count(last)) return std::string(pronunciation) + "s";
    return std::string(pronunciation) + "z";
}

std::string LuxTtsG2p::letterNameWithStress(std::string_view name, std::string_view mark) {
    std::string bare;
    for (const auto& c : text::graphemes(name))
        if (c != kPrimary && c != kSecondary) bare += c;
    std::size_t at = 0;
    for (const auto& c : text::graphemes(bare)) {
        if (vowelScalars().count(c)) return bare.substr(0, at) + std::string(mark) + bare.substr(at);
        at += c.size();
    }
    return std::string(mark) + bare;
}

std::vector<std::string> LuxTtsG2p::camelParts(std::string_view word) {
    const Chars chars = text::graphemes(word);
    const std::size_t n = chars.size();
    auto upper = [&](std::size_t i) { return charIs(chars[i], text::isUppercase); };
    auto lowerOrApostrophe = [&](std::size_t i) { return chars[i] == "'" || charIs(chars[i], text::isLowercase); };
    std::vector<std::string> parts;
    auto tail = [&](std::string part, std::size_t from) {
        while (from < n && lowerOrApostrophe(from)) part += chars[from++];
        parts.push_back(std::move(part));
        return from;
    };
    for (std::size_t i = 0; i < n;) {
        if (!upper(i)) {
            i = tail(chars[i], i + 1);
            continue;
        }
        std::size_t j = i;
        std::string run;
        while (j < n && upper(j)) run += chars[j++];
        if (j < n && lowerOrApostrophe(j)) {
            if (j - i > 1) parts.push_back(run.substr(0, run.size() - chars[j - 1].size()));
            i = tail(chars[j - 1], j);
        } else {
            parts.push_back(run);
            i = j;
        }
    }
    std::erase_if(parts, [](const std::string& p) { return p.empty(); });
    return parts;
}

std::string LuxTtsG2p::spellLetters(std::string_view word) const {
    Chars letters;
    for (const auto& c : text::graphemes(text::toLower(word)))
        if (charIs(c, text::isLetter)) letters.push_back(c);
    std::string out;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        const auto it = letters_.find(letters[i]);
        out += letterNameWithStress(it == letters_.end() ? "" : it->second,
                                    i + 1 == letters.size() ? kPrimary : kSecondary);
    }
    return out;
}

bool LuxTtsG2p::isSpelledAllCaps(std::string_view word) const {
    return text::graphemeCount(word) > 1 && text::toUpper(word) == word && text::allOf(word, text::isLetter) &&
           !allcapsWords_.count(text::toLower(word));
}

std::string LuxTtsG2p::oovPron(std::string_view word) const {
    const std::string w = text::toLower(withApostrophe(word));
    for (const char* ending : {"'s", "s'"})
        if (endsWith(w, ending))
            if (const Row* row = lookup(w.substr(0, w.size() - 2))) return suffixS(row->mid);
    if (endsWith(w, "s"))
        if (const Row* row = lookup(w.substr(0, w.size() - 1))) return suffixS(row->mid);
    if (text::graphemeCount(word) > 1 && text::toUpper(word) == word && word.find('\'') == std::string_view::npos)
        return spellLetters(word);
    const auto parts = camelParts(word);
    if (parts.size() < 2) return spellLetters(word);
    std::string out;
    for (const auto& part : parts) {
        std::string pron;
        if (text::graphemeCount(part) == 1 && charIs(part, text::isLetter)) {
            const auto it = letters_.find(text::toLower(part));
            pron = letterNameWithStress(it == letters_.end() ? "" : it->second, kPrimary);
        } else if (const Row* row = lookup(part)) {
            pron = row->mid;
        } else {
            pron = oovPron(part);
        }
        out += (out.empty() ? "" : " ") + pron;
    }
    return out;
}

std::string LuxTtsG2p::wordByWord(const std::vector<std::string>& words, bool atEnd) const {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string w = withApostrophe(words[i]);
        std::string pron;
        if (const Row* row = lookup(w))
            pron = atEnd && i + 1 == words.size() ? row->final.value_or(row->mid) : row->mid;
        else
            pron = oovPron(w);
        out += (i ? " " : "") + pron;
    }
    return out;
}

std::string LuxTtsG2p::selectPhrase(const PhraseEntry& e, const std::vector<std::string>& words, bool atEnd,
                                    bool atStart, const std::optional<std::string>& next, bool nextIsBreak) const {
    const bool capital = !words.empty() && firstIsUpper(words[0]);
    if (atStart) {
        if (capital && e.startcap) return *e.startcap;
        if (e.start) return *e.start;
    }
    if (atEnd && e.final) return *e.final;
    if (next && !atEnd && !nextIsBreak) {
        if (*next == "\u0279" && e.rvar) return *e.rvar;
        if (vowelScalars().count(*next) && e.vowel) return *e.vowel;
    }
    if (atEnd) return wordByWord(words, true);
    if (capital && e.midcap) return *e.midcap;
    if (e.mid) return *e.mid;
    return wordByWord(words, atEnd);
}

std::string LuxTtsG2p::selectHyph(const std::vector<std::string>& parts, bool atEnd, bool atStart,
                                  const std::optional<std::string>& next, bool nextIsBreak, bool stressedAfter) const {
    std::string whole;
    for (std::size_t i = 0; i < parts.size(); ++i) whole += (i ? "-" : "") + withApostrophe(parts[i]);
    bool flag = stressedAfter;  // a compound never clears the caller's flag
    if (const Row* row = lookup(whole)) return wordForm(*row, atEnd, atStart, next, nextIsBreak, flag);
    std::string out;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const Row* row = lookup(parts[i]);
        out += row ? row->mid : oovPron(parts[i]);
    }
    const std::string& last = parts.back();
    if (isSpelledAllCaps(last))
        out += spellLetters(last);
    else if (const Row* row = lookup(last))
        out += wordForm(*row, atEnd, atStart, next, nextIsBreak, flag, false);
    else
        out += oovPron(last);
    return out;
}

std::vector<std::string> LuxTtsG2p::phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                                    const std::vector<bool>& breakBefore) const {
    enum class Kind { phrase, word, hyph, literal };
    struct Unit {
        Kind kind;
        const PhraseEntry* entry = nullptr;
        std::size_t start = 0, length = 1;
    };
    const std::size_t count = items.size();
    auto breakAt = [&](std::size_t i) { return i < breakBefore.size() && breakBefore[i]; };
    auto wordText = [&](std::size_t i) -> const std::string* {
        const auto* w = std::get_if<Word>(&items[i]);
        return w ? &w->text : nullptr;
    };

    // Pass 1: units, the longest usable phrase first.
    std::vector<Unit> units;
    for (std::size_t j = 0; j < count;) {
        if (std::holds_alternative<Hyph>(items[j]) || std::holds_alternative<Literal>(items[j])) {
            units.push_back({std::holds_alternative<Hyph>(items[j]) ? Kind::hyph : Kind::literal, nullptr, j, 1});
            ++j;
            continue;
        }
        const std::size_t L = std::min<std::size_t>(std::size_t(maxPhraseLength_), count - j);
        const PhraseEntry* found = nullptr;
        std::size_t n = L;
        for (; L > 1 && n >= 2; --n) {
            std::string key;
            bool ok = true;
            for (std::size_t k = j; k < j + n && ok; ++k) {
                const std::string* w = wordText(k);
                ok = w && (k == j || !breakAt(k));
                if (ok) key += (k == j ? "" : " ") + text::toLower(*w);
            }
            if (!ok) continue;
            const auto it = phrases_.find(key);
            if (it == phrases_.end()) continue;
            const PhraseEntry& e = it->second;
            const bool atEnd = j + n == count, clauseStart = clauseInitial && j == 0;
            if (e.mid || e.midcap || e.vowel || e.rvar || (atEnd && e.final) ||
                (clauseStart && (e.start || e.startcap) && (!e.atEndOnly || atEnd))) {
                found = &e;
                break;
            }
        }
        if (found) {
            units.push_back({Kind::phrase, found, j, n});
            j += n;
        } else {
            units.push_back({Kind::word, nullptr, j, 1});
            ++j;
        }
    }

    // Pass 2: homograph context and pause marks.
    std::vector<std::optional<std::string>> keys(units.size());
    std::vector<bool> pauseMark(units.size(), false);
    Counters counters;
    int run = 0;
    for (std::size_t u = 0; u < units.size(); ++u) {
        const Unit& unit = units[u];
        if (breakAt(unit.start)) run = 0;
        if (unit.kind == Kind::word) {
            const std::string& w = *wordText(unit.start);
            keys[u] = counters.homographKey(w);
            if (pauseWords_.count(text::toLower(w)) && run >= 2 && unit.start + 1 != count) {
                pauseMark[u] = true;
                run = 0;
            }
        }
        for (std::size_t k = unit.start; k < unit.start + unit.length; ++k) {
            const std::string* w = wordText(k);
            if (!w) continue;
            const auto fw = flagWord(*w);
            if (fw) {
                if (pastf_.count(*fw)) {
                    counters.verb = 0, counters.noun = 0, counters.past = 3;
                } else if (verbf_.count(*fw)) {
                    counters.verbS = 0, counters.verb = 2, counters.noun = 0;
                } else if (verbsf_.count(*fw)) {
                    counters.verb = 0, counters.noun = 0, counters.verbS = 2, counters.past = 0;
                } else if (nounf_.count(*fw)) {
                    counters.verb = 0, counters.verbS = 0, counters.noun = 2, counters.past = 0;
                }
            }
            if (!(fw && verbextend_.count(*fw)))
                for (int* c : {&counters.verb, &counters.verbS, &counters.noun, &counters.past})
                    if (*c > 0) --*c;
        }
        if (!pauseMark[u]) run += int(unit.length);
    }

    // Pass 3: forms, from the last unit back.
    std::vector<std::string> out(units.size());
    std::optional<std::string> nextFirstPhone;
    bool nextIsBreak = false, stressedAfter = false, stressedAfterAll = false;
    for (std::size_t u = units.size(); u-- > 0;) {
        const Unit& unit = units[u];
        const bool atEnd = unit.start + unit.length == count, atStart = clauseInitial && unit.start == 0;
        std::string pron;
        switch (unit.kind) {
        case Kind::literal: pron = std::get<Literal>(items[unit.start]).text; break;
        case Kind::phrase: {
            std::vector<std::string> words;
            for (std::size_t k = unit.start; k < unit.start + unit.length; ++k) words.push_back(*wordText(k));
            pron = selectPhrase(*unit.entry, words, atEnd, atStart, nextFirstPhone, nextIsBreak);
            break;
        }
        case Kind::hyph:
            pron = selectHyph(std::get<Hyph>(items[unit.start]).parts, atEnd, atStart, nextFirstPhone, nextIsBreak,
                              stressedAfterAll);
            stressedAfter = stressedAfterAll;
            break;
        case Kind::word: {
            const std::string& t = *wordText(unit.start);
            const std::string lower = text::toLower(t);
            const auto homograph = homographs_.find(lower);
            if (isSpelledAllCaps(t)) {
                pron = spellLetters(t);
            } else if (keys[u] && homograph != homographs_.end() && homograph->second.count(*keys[u])) {
                pron = homograph->second.at(*keys[u]);
            } else if (const Row* row = lookup(t)) {
                pron = wordForm(*row, atEnd, atStart, nextFirstPhone, nextIsBreak, stressedAfter);
            } else {
                pron = oovPron(t);
            }
            break;
        }
        }
        nextFirstPhone = firstPhone(pron);
        nextIsBreak = pauseMark[u] || breakAt(unit.start);
        if (pron.find(kPrimary) != std::string::npos) stressedAfter = stressedAfterAll = true;
        out[u] = std::move(pron);
    }
    return out;
}

}  // namespace zov::speech
