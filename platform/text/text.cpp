#include "platform/text/text.hpp"
#include "platform/text/last_graphemes.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/rbnf.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdio>

namespace zov::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`, advancing it; bad sequences yield U+FFFD.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
    i = static_cast<std::size_t>(pos);
    return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

void appendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-16 copy of `s` plus, for every UTF-16 index (and the end), the byte
// offset in `s` it came from, so ICU positions map back to the caller's bytes.
struct Utf16View {
    icu::UnicodeString text;
    std::vector<std::size_t> byteAt;

    explicit Utf16View(std::string_view s) {
        byteAt.reserve(s.size() + 1);
        std::size_t i = 0;
        while (i < s.size()) {
            std::size_t start = i;
            char32_t c = nextCodePoint(s, i);
            text.append(static_cast<UChar32>(c));
            byteAt.push_back(start);
            if (c > 0xFFFF) byteAt.push_back(start);
        }
        byteAt.push_back(s.size());
    }
    std::size_t bytes(int32_t index16) const {
        if (index16 < 0) return 0;
        return byteAt[std::min(static_cast<std::size_t>(index16), byteAt.size() - 1)];
    }
};

icu::UnicodeString toUnicode(std::string_view s) { return Utf16View(s).text; }

std::string toUtf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

const icu::Normalizer2& normalizer(NormalizationForm form) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = nullptr;
    switch (form) {
        case NormalizationForm::NFC: n = icu::Normalizer2::getNFCInstance(status); break;
        case NormalizationForm::NFD: n = icu::Normalizer2::getNFDInstance(status); break;
        case NormalizationForm::NFKC: n = icu::Normalizer2::getNFKCInstance(status); break;
        case NormalizationForm::NFKD: n = icu::Normalizer2::getNFKDInstance(status); break;
    }
    if (U_FAILURE(status) || !n) throw zov::Error(std::string("ICU normaliser unavailable: ") + u_errorName(status));
    return *n;
}

icu::BreakIterator& characterBreaker() {
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> b(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !b) throw zov::Error(std::string("ICU break iterator unavailable: ") + u_errorName(status));
        return b;
    }();
    return *it;
}

icu::BreakIterator& wordBreaker() {
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> b(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !b) throw zov::Error(std::string("ICU break iterator unavailable: ") + u_errorName(status));
        return b;
    }();
    return *it;
}

}  // namespace

// ---- UTF conversions -------------------------------------------------------

bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        UChar32 c;
        int32_t pos = static_cast<int32_t>(i);
        U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
        if (c < 0) return false;
        i = static_cast<std::size_t>(pos);
    }
    return true;
}

std::string sanitizeUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) appendUtf8(out, nextCodePoint(s, i));
    return out;
}

std::u32string toUtf32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) out.push_back(nextCodePoint(s, i));
    return out;
}

std::string fromUtf32(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) appendUtf8(out, c);
    return out;
}

std::u16string toUtf16(std::string_view s) {
    Utf16View v(s);
    return std::u16string(v.text.getBuffer(), static_cast<std::size_t>(v.text.length()));
}

std::string fromUtf16(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        char16_t u = s[i++];
        if (U16_IS_LEAD(u) && i < s.size() && U16_IS_TRAIL(s[i])) {
            appendUtf8(out, static_cast<char32_t>(U16_GET_SUPPLEMENTARY(u, s[i])));
            ++i;
        } else if (U16_IS_SURROGATE(u)) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

std::string fromCodePoint(char32_t c) {
    std::string out;
    appendUtf8(out, c);
    return out;
}

std::size_t codePointCount(std::string_view s) {
    std::size_t n = 0, i = 0;
    while (i < s.size()) {
        nextCodePoint(s, i);
        ++n;
    }
    return n;
}

// ---- Grapheme clusters and words -------------------------------------------

std::vector<std::pair<std::size_t, std::size_t>> graphemeRanges(std::string_view s) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    if (s.empty()) return out;
    Utf16View v(s);
    icu::BreakIterator& it = characterBreaker();
    it.setText(v.text);
    int32_t start = it.first();
    for (int32_t end = it.next(); end != icu::BreakIterator::DONE; start = end, end = it.next()) {
        out.emplace_back(v.bytes(start), v.bytes(end));
    }
    it.setText(icu::UnicodeString());
    return out;
}

std::vector<std::pair<std::size_t, std::size_t>> lastGraphemeRanges(std::string_view s, std::size_t n) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    if (s.empty() || n == 0) return out;
    // Walked back from the end over the bytes themselves: the cost is the
    // clusters taken, not the text's length.
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
    icu::BreakIterator& it = characterBreaker();
    if (U_SUCCESS(status)) it.setText(ut, status);
    if (U_FAILURE(status)) {
        utext_close(ut);
        auto all = graphemeRanges(s);
        out.assign(all.end() - static_cast<std::ptrdiff_t>(std::min(n, all.size())), all.end());
        return out;
    }
    for (int32_t end = it.last(); out.size() < n;) {
        const int32_t start = it.previous();
        if (start == icu::BreakIterator::DONE) break;
        out.emplace_back(static_cast<std::size_t>(start), static_cast<std::size_t>(end));
        end = start;
    }
    it.setText(icu::UnicodeString());
    utext_close(ut);
    std::reverse(out.begin(), out.end());
    return out;
}

std::vector<std::string> graphemes(std::string_view s) {
    std::vector<std::string> out;
    for (auto [b, e] : graphemeRanges(s)) out.emplace_back(s.substr(b, e - b));
    return out;
}

std::size_t graphemeCount(std::string_view s) { return graphemeRanges(s).size(); }

std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    if (s.empty()) return out;
    Utf16View v(s);
    icu::BreakIterator& it = wordBreaker();
    it.setText(v.text);
    int32_t start = it.first();
    for (int32_t end = it.next(); end != icu::BreakIterator::DONE; start = end, end = it.next()) {
        if (it.getRuleStatus() == UBRK_WORD_NONE) continue;
        std::size_t b = v.bytes(start), e = v.bytes(end);
        out.emplace_back(s.substr(b, e - b));
    }
    it.setText(icu::UnicodeString());
    return out;
}

// ---- Case ------------------------------------------------------------------

std::string toLower(std::string_view s) {
    icu::UnicodeString u = toUnicode(s);
    return toUtf8(u.toLower(icu::Locale::getRoot()));
}

std::string toUpper(std::string_view s) {
    icu::UnicodeString u = toUnicode(s);
    return toUtf8(u.toUpper(icu::Locale::getRoot()));
}

std::string capitalized(std::string_view s) {
    icu::UnicodeString u = toUnicode(s);
    return toUtf8(u.toTitle(nullptr, icu::Locale::getRoot()));
}

std::string foldCase(std::string_view s) {
    icu::UnicodeString u = toUnicode(s);
    return toUtf8(u.foldCase(U_FOLD_CASE_DEFAULT));
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return nfd(foldCase(a)) == nfd(foldCase(b));
}

// ---- Normalisation ---------------------------------------------------------

std::string normalize(std::string_view s, NormalizationForm form) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = normalizer(form).normalize(toUnicode(s), status);
    if (U_FAILURE(status)) throw zov::Error(std::string("normalisation failed: ") + u_errorName(status));
    return toUtf8(out);
}

bool isNormalized(std::string_view s, NormalizationForm form) {
    if (!isValidUtf8(s)) return false;
    UErrorCode status = U_ZERO_ERROR;
    bool ok = normalizer(form).isNormalized(toUnicode(s), status);
    return U_SUCCESS(status) && ok;
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return nfd(a) == nfd(b);
}

// ---- Code point categories and properties ----------------------------------

Category category(char32_t c) {
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_UPPERCASE_LETTER: return Category::UppercaseLetter;
        case U_LOWERCASE_LETTER: return Category::LowercaseLetter;
        case U_TITLECASE_LETTER: return Category::TitlecaseLetter;
        case U_MODIFIER_LETTER: return Category::ModifierLetter;
        case U_OTHER_LETTER: return Category::OtherLetter;
        case U_NON_SPACING_MARK: return Category::NonspacingMark;
        case U_COMBINING_SPACING_MARK: return Category::SpacingMark;
        case U_ENCLOSING_MARK: return Category::EnclosingMark;
        case U_DECIMAL_DIGIT_NUMBER: return Category::DecimalNumber;
        case U_LETTER_NUMBER: return Category::LetterNumber;
        case U_OTHER_NUMBER: return Category::OtherNumber;
        case U_CONNECTOR_PUNCTUATION: return Category::ConnectorPunctuation;
        case U_DASH_PUNCTUATION: return Category::DashPunctuation;
        case U_START_PUNCTUATION: return Category::OpenPunctuation;
        case U_END_PUNCTUATION: return Category::ClosePunctuation;
        case U_INITIAL_PUNCTUATION: return Category::InitialPunctuation;
        case U_FINAL_PUNCTUATION: return Category::FinalPunctuation;
        case U_OTHER_PUNCTUATION: return Category::OtherPunctuation;
        case U_MATH_SYMBOL: return Category::MathSymbol;
        case U_CURRENCY_SYMBOL: return Category::CurrencySymbol;
        case U_MODIFIER_SYMBOL: return Category::ModifierSymbol;
        case U_OTHER_SYMBOL: return Category::OtherSymbol;
        case U_SPACE_SEPARATOR: return Category::SpaceSeparator;
        case U_LINE_SEPARATOR: return Category::LineSeparator;
        case U_PARAGRAPH_SEPARATOR: return Category::ParagraphSeparator;
        case U_CONTROL_CHAR: return Category::Control;
        case U_FORMAT_CHAR: return Category::Format;
        case U_SURROGATE: return Category::Surrogate;
        case U_PRIVATE_USE_CHAR: return Category::PrivateUse;
        default: return Category::Unassigned;
    }
}

namespace {
uint32_t categoryMask(char32_t c) { return U_GET_GC_MASK(static_cast<UChar32>(c)); }
}  // namespace

bool isLetter(char32_t c) { return categoryMask(c) & U_GC_L_MASK; }
bool isMark(char32_t c) { return categoryMask(c) & U_GC_M_MASK; }
bool isDigit(char32_t c) { return categoryMask(c) & U_GC_ND_MASK; }
bool isAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool isNumber(char32_t c) { return categoryMask(c) & U_GC_N_MASK; }
bool isPunctuation(char32_t c) { return categoryMask(c) & U_GC_P_MASK; }
bool isSymbol(char32_t c) { return categoryMask(c) & U_GC_S_MASK; }
bool isWhitespace(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
bool isNewline(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}
bool isAlphanumeric(char32_t c) { return categoryMask(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK); }
bool isUppercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool isLowercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }
bool isCased(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED); }
bool isControl(char32_t c) { return categoryMask(c) & U_GC_CC_MASK; }
bool isEmoji(char32_t c) {
    auto u = static_cast<UChar32>(c);
    return u_hasBinaryProperty(u, UCHAR_EMOJI_PRESENTATION) || u_hasBinaryProperty(u, UCHAR_EXTENDED_PICTOGRAPHIC);
}

bool isAlphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool hasEmojiProperty(char32_t c) {
    auto u = static_cast<UChar32>(c);
    return u_hasBinaryProperty(u, UCHAR_EMOJI) || u_hasBinaryProperty(u, UCHAR_EMOJI_PRESENTATION);
}
bool hasNumericValue(char32_t c) { return u_getNumericValue(static_cast<UChar32>(c)) != U_NO_NUMERIC_VALUE; }

std::optional<std::string> spellOut(std::int64_t value) {
    // Formatting mutates the formatter's scratch state, so each thread keeps its own.
    thread_local std::unique_ptr<icu::RuleBasedNumberFormat> formatter = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto f = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale("en_US_POSIX"), status);
        if (U_FAILURE(status)) f.reset();
        return f;
    }();
    if (!formatter) return std::nullopt;
    icu::UnicodeString out;
    formatter->format(static_cast<int64_t>(value), out);
    if (out.isEmpty()) return std::nullopt;
    return toUtf8(out);
}

std::optional<int> digitValue(char32_t c) {
    if (!isDigit(c)) return std::nullopt;
    int32_t v = u_charDigitValue(static_cast<UChar32>(c));
    if (v < 0) return std::nullopt;
    return v;
}

std::optional<char32_t> firstCodePoint(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::size_t i = 0;
    return nextCodePoint(s, i);
}

bool allOf(std::string_view s, bool (*pred)(char32_t)) {
    if (s.empty()) return false;
    std::size_t i = 0;
    while (i < s.size()) {
        if (!pred(nextCodePoint(s, i))) return false;
    }
    return true;
}

bool anyOf(std::string_view s, bool (*pred)(char32_t)) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (pred(nextCodePoint(s, i))) return true;
    }
    return false;
}

std::string trim(std::string_view s) {
    std::size_t i = 0, first = s.size(), last = 0;
    while (i < s.size()) {
        std::size_t start = i;
        char32_t c = nextCodePoint(s, i);
        if (!isWhitespace(c)) {
            if (first == s.size()) first = start;
            last = i;
        }
    }
    if (first == s.size()) return std::string();
    return std::string(s.substr(first, last - first));
}

// ---- Regular expressions ---------------------------------------------------

struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
    std::vector<std::string> groupNames;  // index = group number
};

namespace {

// Names of `(?<name>...)` groups in the pattern text; ICU maps each to its number.
std::vector<std::string> candidateGroupNames(std::string_view p) {
    std::vector<std::string> names;
    int classDepth = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '\\') {
            if (i + 1 < p.size() && p[i + 1] == 'Q') {
                std::size_t e = p.find("\\E", i + 2);
                if (e == std::string_view::npos) break;
                i = e + 1;
            } else {
                ++i;
            }
        } else if (c == '[') {
            ++classDepth;
        } else if (c == ']' && classDepth > 0) {
            --classDepth;
        } else if (c == '(' && classDepth == 0 && p.substr(i, 3) == "(?<" && i + 3 < p.size() &&
                   ((p[i + 3] >= 'A' && p[i + 3] <= 'Z') || (p[i + 3] >= 'a' && p[i + 3] <= 'z'))) {
            std::size_t e = p.find('>', i + 3);
            if (e == std::string_view::npos) break;
            names.emplace_back(p.substr(i + 3, e - i - 3));
        }
    }
    return names;
}

std::string regexErrorText(std::string_view pattern, UErrorCode status, const UParseError* pe) {
    std::string msg = "invalid regular expression \"" + std::string(pattern) + "\": " + u_errorName(status);
    if (pe && pe->offset >= 0) msg += " at offset " + std::to_string(pe->offset);
    return msg;
}

RegexMatch makeMatch(const icu::RegexMatcher& m, const Utf16View& v, std::string_view s,
                     const std::vector<std::string>& names) {
    RegexMatch out;
    int32_t n = m.groupCount();
    out.groups.reserve(static_cast<std::size_t>(n) + 1);
    for (int32_t g = 0; g <= n; ++g) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t b = m.start(g, status);
        int32_t e = m.end(g, status);
        if (U_FAILURE(status) || b < 0) {
            out.groups.emplace_back(std::nullopt);
            out.groupTexts.emplace_back();
        } else {
            TextRange r{v.bytes(b), v.bytes(e)};
            out.groups.emplace_back(r);
            out.groupTexts.emplace_back(s.substr(r.begin, r.length()));
        }
    }
    out.groupNames = names;
    out.groupNames.resize(out.groups.size());
    return out;
}

}  // namespace

std::optional<std::string> RegexMatch::named(std::string_view name) const {
    for (std::size_t i = 0; i < groupNames.size(); ++i) {
        if (groupNames[i] == name && i < groups.size()) {
            if (!groups[i]) return std::nullopt;
            return groupTexts[i];
        }
    }
    return std::nullopt;
}

std::optional<TextRange> RegexMatch::namedRange(std::string_view name) const {
    for (std::size_t i = 0; i < groupNames.size(); ++i) {
        if (groupNames[i] == name && i < groups.size()) return groups[i];
    }
    return std::nullopt;
}

Regex::Regex(std::string_view pattern, RegexOptions options) : pattern_(pattern), options_(options) {
    if (!isValidUtf8(pattern)) throw RegexError("invalid regular expression: pattern is not valid UTF-8");
    uint32_t flags = 0;
    if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options.multiline) flags |= UREGEX_MULTILINE;
    if (options.dotMatchesNewlines) flags |= UREGEX_DOTALL;
    if (options.allowComments) flags |= UREGEX_COMMENTS;
    if (options.unicodeWordBoundaries) flags |= UREGEX_UWORD;
    if (options.literal) flags |= UREGEX_LITERAL;
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe{};
    auto impl = std::make_shared<Impl>();
    impl->pattern.reset(icu::RegexPattern::compile(toUnicode(pattern), flags, pe, status));
    if (U_FAILURE(status) || !impl->pattern) throw RegexError(regexErrorText(pattern, status, &pe));
    if (!options.literal) {
        for (const std::string& name : candidateGroupNames(pattern)) {
            UErrorCode st = U_ZERO_ERROR;
            int32_t g = impl->pattern->groupNumberFromName(toUnicode(name), st);
            if (U_FAILURE(st) || g <= 0) continue;
            if (impl->groupNames.size() <= static_cast<std::size_t>(g)) impl->groupNames.resize(static_cast<std::size_t>(g) + 1);
            impl->groupNames[static_cast<std::size_t>(g)] = name;
        }
    }
    impl_ = std::move(impl);
}

Regex::~Regex() = default;
Regex::Regex(const Regex&) = default;
Regex& Regex::operator=(const Regex&) = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

namespace {
std::unique_ptr<icu::RegexMatcher> makeMatcher(const icu::RegexPattern& p, const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(p.matcher(text, status));
    if (U_FAILURE(status) || !m) throw RegexError(std::string("regular expression matcher failed: ") + u_errorName(status));
    return m;
}
}  // namespace

std::size_t Regex::captureGroupCount() const {
    icu::UnicodeString empty;
    return static_cast<std::size_t>(makeMatcher(*impl_->pattern, empty)->groupCount());
}

bool Regex::fullMatch(std::string_view s) const {
    Utf16View v(s);
    auto m = makeMatcher(*impl_->pattern, v.text);
    UErrorCode status = U_ZERO_ERROR;
    bool ok = m->matches(status);
    return U_SUCCESS(status) && ok;
}

bool Regex::contains(std::string_view s) const { return firstMatch(s).has_value(); }

std::optional<RegexMatch> Regex::firstMatch(std::string_view s, std::size_t from) const {
    if (from > s.size()) return std::nullopt;
    Utf16View v(s);
    auto m = makeMatcher(*impl_->pattern, v.text);
    // First UTF-16 index whose byte offset is at or after `from`.
    auto it = std::lower_bound(v.byteAt.begin(), v.byteAt.end(), from);
    auto start16 = static_cast<int32_t>(it - v.byteAt.begin());
    UErrorCode status = U_ZERO_ERROR;
    if (!m->find(start16, status) || U_FAILURE(status)) return std::nullopt;
    return makeMatch(*m, v, s, impl_->groupNames);
}

std::vector<RegexMatch> Regex::findAll(std::string_view s) const {
    std::vector<RegexMatch> out;
    Utf16View v(s);
    auto m = makeMatcher(*impl_->pattern, v.text);
    while (m->find()) out.push_back(makeMatch(*m, v, s, impl_->groupNames));
    return out;
}

std::size_t Regex::count(std::string_view s) const {
    Utf16View v(s);
    auto m = makeMatcher(*impl_->pattern, v.text);
    std::size_t n = 0;
    while (m->find()) ++n;
    return n;
}

namespace {
std::string replaceMatches(const icu::RegexPattern& p, std::string_view pattern, std::string_view s,
                           std::string_view tmpl, bool all) {
    Utf16View v(s);
    auto m = makeMatcher(p, v.text);
    icu::UnicodeString replacement = toUnicode(tmpl);
    icu::UnicodeString out;
    UErrorCode status = U_ZERO_ERROR;
    while (m->find()) {
        m->appendReplacement(out, replacement, status);
        if (U_FAILURE(status)) {
            throw RegexError("invalid replacement template \"" + std::string(tmpl) + "\" for \"" + std::string(pattern) +
                             "\": " + u_errorName(status));
        }
        if (!all) break;
    }
    m->appendTail(out);
    return toUtf8(out);
}
}  // namespace

std::string Regex::replaceAll(std::string_view s, std::string_view replacementTemplate) const {
    return replaceMatches(*impl_->pattern, pattern_, s, replacementTemplate, true);
}

std::string Regex::replaceFirst(std::string_view s, std::string_view replacementTemplate) const {
    return replaceMatches(*impl_->pattern, pattern_, s, replacementTemplate, false);
}

std::string Regex::replaceAll(std::string_view s, const std::function<std::string(const RegexMatch&)>& fn) const {
    std::string out;
    std::size_t last = 0;
    for (const RegexMatch& m : findAll(s)) {
        out.append(s.substr(last, m.range().begin - last));
        out += fn(m);
        last = m.range().end;
    }
    out.append(s.substr(last));
    return out;
}

std::vector<std::string> Regex::split(std::string_view s) const {
    std::vector<std::string> out;
    std::size_t last = 0;
    for (const RegexMatch& m : findAll(s)) {
        const TextRange& r = m.range();
        // An empty match at the very start or end separates nothing.
        if (r.length() == 0 && (r.begin == 0 || r.begin == s.size())) continue;
        out.emplace_back(s.substr(last, r.begin - last));
        last = r.end;
    }
    out.emplace_back(s.substr(last));
    return out;
}

std::string Regex::escapePattern(std::string_view s) {
    static const std::string_view special = "\\^$.|?*+()[]{}-/#&~ \t\n\r";
    std::string out;
    out.reserve(s.size() * 2);
    for (char c : s) {
        if (special.find(c) != std::string_view::npos) out += '\\';
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            out.pop_back();
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += buf;
            continue;
        }
        out += c;
    }
    return out;
}

std::string Regex::escapeTemplate(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\\' || c == '$') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace zov::text
