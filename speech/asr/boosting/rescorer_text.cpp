// Text-preserving replacement: possessives, boundary punctuation, capitals,
// and the byte ranges of transcript words.
#include <algorithm>
#include <map>
#include <set>

#include "speech/asr/boosting/rescorer.hpp"
#include "speech/asr/boosting/text_util.hpp"

namespace zov::speech {

using namespace vocabtext;

namespace {

const std::set<char32_t>& closingPunctuation() {
    static const std::set<char32_t> s{0x2E, 0x2C, 0x21, 0x3F, 0x3B, 0x3A, 0x2026, 0x29, 0x5D, 0x7D, 0x22, 0x201D, 0xBB};
    return s;
}
const std::set<char32_t>& openingPunctuation() {
    static const std::set<char32_t> s{0x28, 0x5B, 0x7B, 0x22, 0x201C, 0xAB, 0xBF, 0xA1};
    return s;
}
const std::set<char32_t>& leadingQuotationWrappers() {
    static const std::set<char32_t> s{0x22, 0x201C, 0xAB, 0x2039, 0x300C, 0x300E};
    return s;
}
const std::set<char32_t>& trailingQuotationWrappers() {
    static const std::set<char32_t> s{0x22, 0x201D, 0xBB, 0x203A, 0x300D, 0x300F};
    return s;
}
const std::set<char32_t>& trailingSentencePunctuation() {
    static const std::set<char32_t> s{0x2E, 0x2C, 0x3B, 0x2026, 0x3002, 0x3001, 0xFF1B};
    return s;
}
const std::set<char32_t>& technicalPunctuation() {
    static const std::set<char32_t> s{0x23, 0x2E, 0x40, 0x25, 0x26, 0x2A, 0x2F, 0x5C, 0x5F, 0x2D, 0x60, 0x27, 0x2019, 0x5E};
    return s;
}

// A character belongs to a set when it is exactly one of its scalars.
bool inSet(const std::string& ch, const std::set<char32_t>& set) {
    auto u = text::toUtf32(ch);
    return u.size() == 1 && set.count(u[0]);
}

bool isTrimPunctuation(char32_t c) { return text::isPunctuation(c) && c != U'\'' && c != 0x2019; }

bool isUpperChar(const std::string& ch) {
    auto u = text::toUtf32(ch);
    if (u.size() == 1 && text::isUppercase(u[0])) return true;
    return text::toUpper(ch) == ch && text::toLower(ch) != ch;
}
bool isLowerChar(const std::string& ch) {
    auto u = text::toUtf32(ch);
    if (u.size() == 1 && text::isLowercase(u[0])) return true;
    return text::toLower(ch) == ch && text::toUpper(ch) != ch;
}

std::string replaceRightQuote(const std::string& s) {
    std::u32string scalars = text::toUtf32(s);
    for (char32_t& c : scalars)
        if (c == U'\u2019') c = U'\'';
    return text::fromUtf32(scalars);
}

// Byte offsets of every character boundary, 0 and the end included.
std::vector<std::size_t> boundaries(const std::string& s) {
    std::vector<std::size_t> b{0};
    for (const auto& r : text::graphemeRanges(s)) b.push_back(r.second);
    if (b.back() != s.size()) b.push_back(s.size());
    return b;
}

}  // namespace

std::string VocabularyRescorer::preservingPossessive(const std::string& replacement, const std::string& original) {
    std::u32string u = text::toUtf32(original);
    std::size_t b = 0, e = u.size();
    while (b < e && isTrimPunctuation(u[b])) ++b;
    while (e > b && isTrimPunctuation(u[e - 1])) --e;
    const std::string core = text::fromUtf32(u.substr(b, e - b));
    const std::string lowered = text::toLower(replaceRightQuote(core));
    std::size_t dropCount;
    bool apostropheS;
    if (endsWith(lowered, "'s")) {
        apostropheS = true;
        dropCount = 2;
    } else if (endsWith(lowered, "s'")) {
        apostropheS = false;
        dropCount = 1;
    } else {
        return replacement;
    }
    const auto coreChars = StringUtils::characters(core);
    if (coreChars.size() < 3) return replacement;
    const std::string rep = VocabularySimilarity::foldedForm(replacement);
    if (endsWith(rep, "'s") || endsWith(rep, "'")) return replacement;
    const std::string stem = joinChars(coreChars, 0, coreChars.size() - dropCount);
    const std::string stemForm = VocabularySimilarity::foldedForm(stem);
    auto pieces = VocabularySimilarity::spaceSeparatedPieces(stemForm);
    if (pieces.size() >= 2) {
        const std::string repKey = lettersAndDigitsKey(rep);
        float whole = VocabularySimilarity::stringSimilarity(lettersAndDigitsKey(stemForm), repKey);
        pieces.pop_back();
        float shorter = VocabularySimilarity::stringSimilarity(lettersAndDigitsKey(joinWithSpaces(pieces)), repKey);
        if (shorter >= whole) return replacement;
    }
    const bool repEndsS = endsWith(rep, "s");
    if (apostropheS) {
        if (repEndsS) {
            int d1 = StringUtils::levenshteinDistance(stemForm, dropLast(rep, 1));
            int d2 = StringUtils::levenshteinDistance(stemForm, rep);
            if (d1 < d2) return replacement;
        }
        return replacement + joinChars(coreChars, coreChars.size() - 2, coreChars.size());
    }
    return repEndsS ? replacement + "'" : replacement;
}

std::string VocabularyRescorer::preservingBoundaryPunctuation(const std::string& replacement,
                                                              const std::vector<std::string>& spanWords) {
    std::vector<std::string> kept;
    for (const auto& w : spanWords)
        if (!w.empty()) kept.push_back(w);
    if (kept.empty() || replacement.empty()) return replacement;
    const auto firstChars = StringUtils::characters(kept.front());
    const auto lastChars = StringUtils::characters(kept.back());
    std::size_t t = 0;
    while (t < lastChars.size() && inSet(lastChars[lastChars.size() - 1 - t], closingPunctuation())) ++t;
    std::size_t l = 0;
    while (l < firstChars.size() && inSet(firstChars[l], openingPunctuation())) ++l;
    if (t == lastChars.size() || l == firstChars.size()) return replacement;
    std::vector<std::string> trailing(lastChars.end() - static_cast<std::ptrdiff_t>(t), lastChars.end());
    std::vector<std::string> leading(firstChars.begin(), firstChars.begin() + static_cast<std::ptrdiff_t>(l));
    auto repChars = StringUtils::characters(replacement);
    std::size_t k = trailing.size();
    for (; k > 0; --k) {
        if (k > repChars.size()) continue;
        if (std::equal(trailing.begin(), trailing.begin() + static_cast<std::ptrdiff_t>(k),
                       repChars.end() - static_cast<std::ptrdiff_t>(k)))
            break;
    }
    std::vector<std::string> textChars = repChars;
    textChars.insert(textChars.end(), trailing.begin() + static_cast<std::ptrdiff_t>(k), trailing.end());
    std::size_t j = leading.size();
    for (; j > 0; --j) {
        if (j > textChars.size()) continue;
        if (std::equal(leading.end() - static_cast<std::ptrdiff_t>(j), leading.end(), textChars.begin())) break;
    }
    return joinChars(leading, 0, leading.size() - j) + joinChars(textChars, 0, textChars.size());
}

std::string VocabularyRescorer::preserveCapitalization(const std::string& original, const std::string& replacement) {
    if (original.empty() || replacement.empty()) return replacement;
    auto o = StringUtils::characters(original);
    auto r = StringUtils::characters(replacement);
    if (o.empty() || r.empty() || !isUpperChar(o[0]) || !isLowerChar(r[0])) return replacement;
    return text::toUpper(r[0]) + joinChars(r, 1, r.size());
}

bool VocabularyRescorer::isSafeLexicalBoundary(const std::string& ch) {
    if (ch.empty()) return false;
    if (isLetterOrNumberChar(ch) || inSet(ch, technicalPunctuation())) return true;
    bool any = false;
    for (char32_t c : text::toUtf32(ch)) {
        if (text::isMark(c)) continue;
        any = true;
        auto cat = text::category(c);
        if (cat != text::Category::MathSymbol && cat != text::Category::CurrencySymbol) return false;
    }
    return any;
}

std::optional<IndexRange> VocabularyRescorer::lexicalUTF8Range(const IndexRange& range, const std::string& s) {
    const auto b = boundaries(s);
    auto indexOf = [&](std::int64_t off) -> std::optional<std::size_t> {
        auto it = std::lower_bound(b.begin(), b.end(), static_cast<std::size_t>(off));
        if (it == b.end() || *it != static_cast<std::size_t>(off)) return std::nullopt;
        return static_cast<std::size_t>(it - b.begin());
    };
    if (range.lower < 0 || range.upper > static_cast<std::int64_t>(s.size())) return std::nullopt;
    auto lo = indexOf(range.lower), hi = indexOf(range.upper);
    if (!lo || !hi) return std::nullopt;
    std::size_t lower = *lo, upper = *hi;
    auto charAt = [&](std::size_t k) { return s.substr(b[k], b[k + 1] - b[k]); };
    if (lower >= upper) return std::nullopt;
    while (inSet(charAt(lower), leadingQuotationWrappers())) {
        ++lower;
        if (lower >= upper) return std::nullopt;
    }
    while (true) {
        const std::string last = charAt(upper - 1);
        if (inSet(last, trailingQuotationWrappers()) || inSet(last, trailingSentencePunctuation())) {
            if (lower >= upper - 1) return std::nullopt;
            --upper;
        } else {
            break;
        }
    }
    if (isSafeLexicalBoundary(charAt(lower)) && isSafeLexicalBoundary(charAt(upper - 1)))
        return IndexRange{static_cast<std::int64_t>(b[lower]), static_cast<std::int64_t>(b[upper])};
    return std::nullopt;
}

std::optional<std::string> VocabularyRescorer::substring(const std::string& s, const IndexRange& r) {
    if (r.lower < 0 || r.upper > static_cast<std::int64_t>(s.size()) || r.lower > r.upper) return std::nullopt;
    const auto b = boundaries(s);
    auto onBoundary = [&](std::int64_t off) {
        return std::binary_search(b.begin(), b.end(), static_cast<std::size_t>(off));
    };
    if (!onBoundary(r.lower) || !onBoundary(r.upper)) return std::nullopt;
    return s.substr(static_cast<std::size_t>(r.lower), static_cast<std::size_t>(r.upper - r.lower));
}

std::vector<std::optional<IndexRange>> VocabularyRescorer::alignBaseWordsToUTF8Ranges(
    const std::string& baseText, const std::vector<std::string>& baseWords) {
    using Result = std::vector<std::optional<IndexRange>>;
    if (baseWords.empty()) return {};
    const Result none(baseWords.size());
    for (const auto& w : baseWords)
        if (w.empty()) return none;
    const auto b = boundaries(baseText);
    const std::size_t endIdx = b.size() - 1;
    std::vector<char> alnum(endIdx);
    for (std::size_t k = 0; k < endIdx; ++k) alnum[k] = isLetterOrNumberChar(baseText.substr(b[k], b[k + 1] - b[k]));
    auto firstAlnumFrom = [&](std::size_t k) {
        while (k < endIdx && !alnum[k]) ++k;
        return k;
    };
    auto indexOf = [&](std::size_t off) -> std::optional<std::size_t> {
        auto it = std::lower_bound(b.begin(), b.end(), off);
        if (it == b.end() || *it != off) return std::nullopt;
        return static_cast<std::size_t>(it - b.begin());
    };
    struct Frame {
        std::size_t word, cursor, limit;
        std::optional<std::size_t> next;
        int alignmentsAtEntry;
    };
    std::vector<Frame> stack{{0, 0, firstAlnumFrom(0), std::size_t{0}, 0}};
    std::vector<std::pair<std::size_t, std::size_t>> placed, saved;
    std::set<std::pair<std::size_t, std::size_t>> dead;
    int solutions = 0;
    while (!stack.empty()) {
        Frame& F = stack.back();
        if (F.word == baseWords.size()) {
            if (F.limit == endIdx) {
                if (solutions == 0) {
                    saved = placed;
                    solutions = 1;
                } else {
                    solutions = 2;
                }
            }
            stack.pop_back();
            if (!placed.empty()) placed.pop_back();
            if (solutions == 2) return none;
            continue;
        }
        if (F.next && *F.next < endIdx) {
            const std::size_t p = *F.next;
            F.next = p < F.limit ? std::optional<std::size_t>(p + 1) : std::nullopt;
            const std::string& w = baseWords[F.word];
            if (baseText.compare(b[p], w.size(), w) == 0) {
                auto e = indexOf(b[p] + w.size());
                if (e && !dead.count({F.word + 1, *e})) {
                    placed.emplace_back(p, *e);
                    Frame nf{F.word + 1, *e, firstAlnumFrom(*e), *e, solutions};
                    stack.push_back(nf);
                }
            }
            continue;
        }
        if (solutions == F.alignmentsAtEntry) dead.insert({F.word, F.cursor});
        stack.pop_back();
        if (!placed.empty()) placed.pop_back();
    }
    if (solutions != 1) return none;
    Result out;
    for (const auto& [lo, hi] : saved)
        out.push_back(lexicalUTF8Range(
            IndexRange{static_cast<std::int64_t>(b[lo]), static_cast<std::int64_t>(b[hi])}, baseText));
    return out;
}

bool isWordBoundary(std::string_view token) {
    return token.starts_with("\xE2\x96\x81") || token.starts_with(' ');
}

std::string stripWordBoundaryPrefix(std::string_view token) {
    if (token.starts_with("\xE2\x96\x81")) return std::string(token.substr(3));
    if (token.starts_with(' ')) return std::string(token.substr(1));
    return std::string(token);
}

}  // namespace zov::speech
