#pragma once
// Unicode text helpers over ICU: every subsystem goes through here for
// graphemes, case mapping, normalisation, character properties and regular
// expressions (never std::regex). Strings are UTF-8 throughout; offsets are
// UTF-8 byte offsets into the caller's string. Invalid UTF-8 input is read
// with each bad byte as U+FFFD unless a function says otherwise.
#include "platform/base/error.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zov::text {

// ---- UTF conversions -------------------------------------------------------

bool isValidUtf8(std::string_view s);
// Replaces every invalid byte sequence with U+FFFD.
std::string sanitizeUtf8(std::string_view s);
std::u32string toUtf32(std::string_view s);
std::string fromUtf32(std::u32string_view s);  // lone surrogates / out of range -> U+FFFD
std::u16string toUtf16(std::string_view s);
std::string fromUtf16(std::u16string_view s);  // unpaired surrogates -> U+FFFD
std::string fromCodePoint(char32_t c);
std::size_t codePointCount(std::string_view s);

// ---- Grapheme clusters and words -------------------------------------------

// Extended grapheme clusters ("user-perceived characters").
std::vector<std::string> graphemes(std::string_view s);
std::size_t graphemeCount(std::string_view s);
// Byte ranges [first, second) of each grapheme cluster.
std::vector<std::pair<std::size_t, std::size_t>> graphemeRanges(std::string_view s);
// Word-break segments that hold at least one letter or number (punctuation and
// spaces dropped), in order.
std::vector<std::string> words(std::string_view s);

// ---- Case ------------------------------------------------------------------

// Full (multi-character) mappings in the root locale: "ß" upper is "SS".
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
// Title case of each word: first letter upper, the rest lower.
std::string capitalized(std::string_view s);
// Default full case folding, for caseless comparison.
std::string foldCase(std::string_view s);
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// ---- Normalisation ---------------------------------------------------------

enum class NormalizationForm { NFC, NFD, NFKC, NFKD };
std::string normalize(std::string_view s, NormalizationForm form);
inline std::string nfc(std::string_view s) { return normalize(s, NormalizationForm::NFC); }
inline std::string nfd(std::string_view s) { return normalize(s, NormalizationForm::NFD); }
inline std::string nfkc(std::string_view s) { return normalize(s, NormalizationForm::NFKC); }
inline std::string nfkd(std::string_view s) { return normalize(s, NormalizationForm::NFKD); }
bool isNormalized(std::string_view s, NormalizationForm form);
// Canonical equivalence ("é" precomposed == "e" + combining acute).
bool canonicallyEquivalent(std::string_view a, std::string_view b);

// ---- Code point categories and properties ----------------------------------

// Unicode general categories (two-letter names in comments).
enum class Category {
    UppercaseLetter,       // Lu
    LowercaseLetter,       // Ll
    TitlecaseLetter,       // Lt
    ModifierLetter,        // Lm
    OtherLetter,           // Lo
    NonspacingMark,        // Mn
    SpacingMark,           // Mc
    EnclosingMark,         // Me
    DecimalNumber,         // Nd
    LetterNumber,          // Nl
    OtherNumber,           // No
    ConnectorPunctuation,  // Pc
    DashPunctuation,       // Pd
    OpenPunctuation,       // Ps
    ClosePunctuation,      // Pe
    InitialPunctuation,    // Pi
    FinalPunctuation,      // Pf
    OtherPunctuation,      // Po
    MathSymbol,            // Sm
    CurrencySymbol,        // Sc
    ModifierSymbol,        // Sk
    OtherSymbol,           // So
    SpaceSeparator,        // Zs
    LineSeparator,         // Zl
    ParagraphSeparator,    // Zp
    Control,               // Cc
    Format,                // Cf
    Surrogate,             // Cs
    PrivateUse,            // Co
    Unassigned,            // Cn
};
Category category(char32_t c);

bool isLetter(char32_t c);        // L*
bool isMark(char32_t c);          // M*
bool isDigit(char32_t c);         // Nd (decimal digits of any script)
bool isAsciiDigit(char32_t c);    // 0-9
bool isNumber(char32_t c);        // N*
bool isPunctuation(char32_t c);   // P*
bool isSymbol(char32_t c);        // S*
bool isWhitespace(char32_t c);    // White_Space property (includes newlines)
bool isNewline(char32_t c);       // LF VT FF CR NEL LS PS
bool isAlphanumeric(char32_t c);  // L*, M*, N*
bool isUppercase(char32_t c);     // Uppercase property
bool isLowercase(char32_t c);     // Lowercase property
bool isCased(char32_t c);
bool isControl(char32_t c);       // Cc
bool isEmoji(char32_t c);         // Emoji_Presentation or Extended_Pictographic
bool isAlphabetic(char32_t c);     // Alphabetic property
// Emoji or Emoji_Presentation property ("#", "*" and the ASCII digits have Emoji).
bool hasEmojiProperty(char32_t c);
// True when the code point has a Unicode numeric value (digits, numerals,
// vulgar fractions and the like).
bool hasNumericValue(char32_t c);
// Numeric value of a decimal digit of any script, or nullopt.
std::optional<int> digitValue(char32_t c);

// The first code point of `s` (U+FFFD for a bad byte), or nullopt when empty.
std::optional<char32_t> firstCodePoint(std::string_view s);
// True when `s` is non-empty and every code point satisfies `pred`.
bool allOf(std::string_view s, bool (*pred)(char32_t));
bool anyOf(std::string_view s, bool (*pred)(char32_t));

// Strips leading and trailing whitespace and newlines (White_Space property).
std::string trim(std::string_view s);

// ---- Number words ----------------------------------------------------------

// Cardinal words of `value` by the English spell-out rules of ICU's rule-based
// number format in the locale "en_US_POSIX" ("twenty-four", "one hundred one",
// "minus twelve"); nullopt when the formatter gives nothing. Safe on many
// threads (one formatter per thread).
std::optional<std::string> spellOut(std::int64_t value);

// ---- Regular expressions ---------------------------------------------------

struct RegexOptions {
    bool caseInsensitive = false;
    bool multiline = false;            // ^ and $ match at line boundaries
    bool dotMatchesNewlines = false;
    bool allowComments = false;        // whitespace and #comments in the pattern
    bool unicodeWordBoundaries = false;
    bool literal = false;              // the pattern is plain text
};

// A byte range [begin, end) into the searched string.
struct TextRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t length() const { return end - begin; }
    bool operator==(const TextRange&) const = default;
};

struct RegexMatch {
    // Group 0 is the whole match; a group that did not take part is nullopt.
    std::vector<std::optional<TextRange>> groups;
    std::vector<std::string> groupTexts;  // "" for non-participating groups
    std::vector<std::string> groupNames;  // "" for unnamed groups, one per group

    const TextRange& range() const { return *groups[0]; }
    const std::string& text() const { return groupTexts[0]; }
    std::size_t groupCount() const { return groups.size() - 1; }  // capture groups
    bool matched(std::size_t i) const { return i < groups.size() && groups[i].has_value(); }
    // Text of group `i`, "" when absent.
    std::string group(std::size_t i) const { return i < groupTexts.size() ? groupTexts[i] : std::string(); }
    std::optional<std::string> named(std::string_view name) const;
    std::optional<TextRange> namedRange(std::string_view name) const;
};

// Thrown for a pattern ICU cannot compile; what() names the pattern and the fault.
class RegexError : public zov::Error {
public:
    using zov::Error::Error;
};

// A compiled pattern (ICU syntax). Immutable after construction, so one
// instance may be shared across threads.
class Regex {
public:
    explicit Regex(std::string_view pattern, RegexOptions options = {});
    ~Regex();
    Regex(const Regex&);
    Regex& operator=(const Regex&);
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    const std::string& pattern() const { return pattern_; }
    std::size_t captureGroupCount() const;

    // True when the whole of `s` matches.
    bool fullMatch(std::string_view s) const;
    // True when some part of `s` matches.
    bool contains(std::string_view s) const;
    // First match starting at or after byte `from`.
    std::optional<RegexMatch> firstMatch(std::string_view s, std::size_t from = 0) const;
    std::vector<RegexMatch> findAll(std::string_view s) const;
    std::size_t count(std::string_view s) const;

    // Replaces every match; the template uses $0..$9, ${name} and \ escapes.
    std::string replaceAll(std::string_view s, std::string_view replacementTemplate) const;
    // Replaces only the first match.
    std::string replaceFirst(std::string_view s, std::string_view replacementTemplate) const;
    // Replaces every match with what `fn` returns for it.
    std::string replaceAll(std::string_view s, const std::function<std::string(const RegexMatch&)>& fn) const;
    // Pieces between matches (capture groups are not included); a leading
    // empty piece is kept, trailing empty pieces are kept too.
    std::vector<std::string> split(std::string_view s) const;

    // `s` quoted so it matches literally inside a pattern.
    static std::string escapePattern(std::string_view s);
    // `s` quoted so it is inserted literally by replaceAll.
    static std::string escapeTemplate(std::string_view s);

private:
    struct Impl;
    std::string pattern_;
    RegexOptions options_;
    std::shared_ptr<const Impl> impl_;
};

}  // namespace zov::text
