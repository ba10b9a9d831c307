#include "textnorm/grammar/plain_characters.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <array>

#include "textnorm/grammar/tag_parser.hpp"

namespace zov::textnorm {

namespace {

// Where a character is read as its plain form: anywhere; only with a digit
// on either side (a full-width sign that is also the punctuation of CJK
// text); or only between numbers, a number on the left, perhaps with its
// unit, and a digit on the right (a dash that elsewhere sets off a clause).
// A solidus is read after a number, perhaps with its unit, as the slash of
// a fraction or of a unit per unit ("1／2", "3500元／月", "15m／s"); a sign
// of money or number right before a digit ("＄100", "＃10"); a sign of a
// receipt's line beside a number or before an amount ("✕2", "＠ £2.80",
// "个月＝300元"), where elsewhere it is a mark of its own.
enum class Where : std::uint8_t { Anywhere, BetweenDigits, BetweenNumbers, AfterNumber, BeforeDigit, RightAfterDigit, BesideNumber };

struct Reading {
    char32_t written;
    char32_t plain;
    Where where;
};

constexpr std::array<Reading, 31> kReadings{{
    {U'\u2010', '-', Where::Anywhere},        // hyphen
    {U'\u2011', '-', Where::Anywhere},        // non-breaking hyphen
    {U'\u2212', '-', Where::Anywhere},        // minus sign
    {U'\uFF0D', '-', Where::Anywhere},        // full-width hyphen-minus
    {U'\u2019', '\'', Where::Anywhere},       // right single quotation mark
    {U'\u02BC', '\'', Where::Anywhere},       // modifier letter apostrophe
    {U'\uFF05', '%', Where::Anywhere},        // full-width percent sign
    {U'\uFF0B', '+', Where::Anywhere},        // full-width plus sign
    {U'\uFF1A', ':', Where::BetweenDigits},   // full-width colon
    {U'\u2236', ':', Where::BetweenDigits},   // ratio ("2∶0")
    {U'\uFF0C', ',', Where::BetweenDigits},   // full-width comma
    {U'\uFF0E', '.', Where::BetweenDigits},   // full-width full stop
    {U'\uFF0F', '/', Where::AfterNumber},     // full-width solidus
    {U'\uFF1D', '=', Where::BesideNumber},    // full-width equals sign
    {U'\uFF20', '@', Where::BesideNumber},    // full-width commercial at
    {U'\u2715', U'\u00D7', Where::BesideNumber},  // multiplication x
    {U'\u2716', U'\u00D7', Where::BesideNumber},  // heavy multiplication x
    {U'\uFF04', '$', Where::BeforeDigit},     // full-width dollar sign
    {U'\uFF03', '#', Where::BeforeDigit},     // full-width number sign
    {U'\u2013', '-', Where::BetweenNumbers},  // en dash
    {U'\u2014', '-', Where::BetweenNumbers},  // em dash
    // A wave between numbers is the range sign of text without spaces
    // between words: the plain wave, never the hyphen-minus a grammar may
    // read as a minus ("3日〜5日").
    {U'\u301C', '~', Where::BetweenNumbers},  // wave dash
    {U'\uFF5E', '~', Where::BetweenNumbers},  // full-width tilde
    // A size's marks as phones and word processors set them ("5′6″").
    {U'\u2033', '"', Where::RightAfterDigit},   // double prime
    {U'\u2032', '\'', Where::RightAfterDigit},  // prime
    // Quotation marks of every kind are the plain ones, so that a quoted
    // word is a word ("«top 10»") and the marks keep their spacing; a
    // size's inch mark too ("55” TV").
    {U'\u201C', '"', Where::Anywhere},   // left double quotation mark
    {U'\u201D', '"', Where::Anywhere},   // right double quotation mark
    {U'\u201E', '"', Where::Anywhere},   // low double quotation mark
    {U'\u00AB', '"', Where::Anywhere},   // left guillemet
    {U'\u00BB', '"', Where::Anywhere},   // right guillemet
    {U'\u2018', '\'', Where::Anywhere},  // left single quotation mark
}};

// Words before a run of numbers joined by full-width commas that make it a
// list of numbers rather than one number grouped in thousands.
constexpr std::array<std::u32string_view, 5> kListCues{U"分别", U"分別", U"依次", U"各", U"それぞれ"};
// Words for rooms right before the run, perhaps with their word for a
// number: rooms' numbers are never an amount ("会议室201，202", but
// "会议室租金12，000元").
constexpr std::array<std::u32string_view, 8> kRoomWords{U"房间", U"会议室", U"教室", U"病房", U"宿舍", U"部屋", U"会議室", U"客室"};
constexpr std::array<std::u32string_view, 3> kNumberWords{U"", U"号", U"番号"};

// Every space that separates words or digit groups, narrower than the
// ideographic space that CJK text sets as a character of its own.
bool isTypesetSpace(char32_t c) {
    return c != U' ' && c != U'\u3000' && u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isFullWidthDigit(char32_t c) { return c >= U'\uFF10' && c <= U'\uFF19'; }
bool isFullWidthLetter(char32_t c) { return (c >= U'\uFF21' && c <= U'\uFF3A') || (c >= U'\uFF41' && c <= U'\uFF5A'); }
bool isDigit(char32_t c) { return (c >= U'0' && c <= U'9') || isFullWidthDigit(c); }
bool isSpaceLike(char32_t c) { return c == U' ' || isTypesetSpace(c); }
bool isLatinLetter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

const Reading* readingOf(char32_t c) {
    for (const auto& r : kReadings)
        if (r.written == c) return &r;
    return nullptr;
}

// A unit's abbreviation set in one square ("㎝", "㎏", "㎡"): the plain
// characters it stands for, or nothing for other characters.
std::string squaredUnit(char32_t c) {
    if (c < U'\u3380' || c > U'\u33DF') return {};
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* compatible = unorm2_getNFKCInstance(&err);
    UChar in[2], out[8];
    std::int32_t n = 0;
    U16_APPEND_UNSAFE(in, n, static_cast<UChar32>(c));
    const std::int32_t len = U_SUCCESS(err) ? unorm2_normalize(compatible, in, n, out, 8, &err) : 0;
    std::string plain;
    for (std::int32_t k = 0; U_SUCCESS(err) && k < len; ++k) {
        if (out[k] >= 0x80) return {};
        plain.push_back(static_cast<char>(out[k]));
    }
    return plain;
}

// A digit among the five characters before position i, spaces aside.
bool numberBefore(const std::u32string& s, std::size_t i) {
    int seen = 0, spaces = 0;
    for (std::size_t k = i; k > 0 && seen < 5 && spaces < 4;) {
        --k;
        if (isSpaceLike(s[k])) {
            ++spaces;
            continue;
        }
        if (isDigit(s[k])) return true;
        ++seen;
    }
    return false;
}

// An amount right after position i, a few spaces aside: a digit, or a
// sign of money before one ("＠ £2.80", "＝￥300").
bool amountAfter(const std::u32string& s, std::size_t i) {
    std::size_t j = i + 1;
    while (j < s.size() && j < i + 4 && isSpaceLike(s[j])) ++j;
    if (j < s.size() && j + 1 < s.size() && u_charType(static_cast<UChar32>(s[j])) == U_CURRENCY_SYMBOL) ++j;
    return j < s.size() && isDigit(s[j]);
}

bool isIdeograph(char32_t c) { return c >= U'\u4E00' && c <= U'\u9FFF'; }

// Where a word of up to four ideographs in brackets stands right before
// position i (a weekday after a date: "12月28日（星期四）–"), the position of
// its opening bracket; else i.
std::size_t pastBracketedWord(const std::u32string& s, std::size_t i) {
    std::size_t k = i;
    while (k > 0 && k + 4 > i && isSpaceLike(s[k - 1])) --k;
    if (k == 0 || (s[k - 1] != U'\uFF09' && s[k - 1] != U')')) return i;
    std::size_t b = k - 1, n = 0;
    while (b > 0 && n < 4 && isIdeograph(s[b - 1])) --b, ++n;
    if (n == 0 || b == 0 || (s[b - 1] != U'\uFF08' && s[b - 1] != U'(')) return i;
    return b - 1;
}

// A dash between numbers: a digit right after it and a digit among the
// five characters before it, a few spaces and a bracketed word aside
// ("10:00—14:00", "1,100円～1,300円", "10ページ〜20ページ", "9 h 30 – 12 h",
// "12月28日（星期四）–1月4日").
bool betweenNumbers(const std::u32string& s, std::size_t i) {
    std::size_t j = i + 1;
    while (j < s.size() && j < i + 4 && isSpaceLike(s[j])) ++j;
    return j < s.size() && isDigit(s[j]) && (numberBefore(s, i) || numberBefore(s, pastBracketedWord(s, i)));
}

// Words that join the last item of a list to the ones before ("99，199和299元").
constexpr std::u32string_view kListJoins = U"和与及或とや";
// A CJK numeral for a count of two to nine.
constexpr std::u32string_view kSmallCounts = U"二两三四五六七八九";
// Words for kinds or tiers that a count of the list's items ends in
// ("99，199，299円の3種類", "…元三档").
constexpr std::array<std::u32string_view, 14> kKindWords{U"種類", U"種", U"通り", U"コース", U"プラン", U"タイプ", U"段階",
                                                         U"つ",   U"种", U"档",   U"款",     U"类",     U"个档",  U"个价位"};

std::size_t digitValue(char32_t c) { return isFullWidthDigit(c) ? c - U'\uFF10' : c - U'0'; }

// What the text around a run of numbers joined by full-width commas (the
// items `items`, the run [b, e)) shows of a list rather than one number:
// items climbing each by whole hundreds, three at least, the last perhaps
// after a joining word ("99，199，299円", "100，200和300元"); as an amount's
// groups such steps come by chance. Or a count of the items right after
// the run and its unit, in a word for kinds ("…円の3種類", "…元三档").
bool showsList(const std::u32string& s, std::vector<std::size_t> items, std::size_t firstDigits, std::size_t e) {
    std::size_t k = e;
    if (k + 1 < s.size() && kListJoins.find(s[k]) != std::u32string_view::npos && isDigit(s[k + 1])) {
        std::size_t v = 0, n = 0;
        for (++k; k < s.size() && isDigit(s[k]) && n < 4; ++k, ++n) v = v * 10 + digitValue(s[k]);
        const bool plainItem = n <= 3 && (k == s.size() || (s[k] != U'\uFF0C' && s[k] != U',' && s[k] != U'.' && s[k] != U'\uFF0E'));
        if (plainItem) items.push_back(v);
    }
    bool climbs = items.size() >= 3 && firstDigits >= 2;
    for (std::size_t n = 1; climbs && n < items.size(); ++n)
        climbs = items[n] > items[n - 1] && items[n] % 100 == items[0] % 100;
    if (climbs) return true;
    if (items.size() < 3) return false;
    // A count after at most four characters of a unit and a "の" or "共".
    for (std::size_t c = e; c < s.size() && c <= e + 4; ++c) {
        std::size_t count = 0;
        if (isDigit(s[c]) && (c + 1 >= s.size() || !isDigit(s[c + 1])))
            count = digitValue(s[c]);
        else if (const auto w = kSmallCounts.find(s[c]); w != std::u32string_view::npos)
            count = w < 2 ? 2 : w + 1;
        if (count == items.size())
            for (auto kind : kKindWords)
                if (std::u32string_view(s).substr(c + 1, kind.size()) == kind) return true;
        if (isDigit(s[c]) || s[c] == U'\uFF0C' || isSpaceLike(s[c])) break;
    }
    return false;
}

// The full-width commas of the run of digits around position i group
// thousands: one to three digits, then groups of exactly three, each after
// a full-width comma; nothing before the run or after it that shows a list
// (a list word, a name such as "iPhone 14" that the first number ends, the
// shapes of `showsList`).
bool groupsThousands(const std::u32string& s, std::size_t i, std::size_t& e) {
    std::size_t b = i;
    e = i;
    auto partOfRun = [&](char32_t c) { return isDigit(c) || c == U'\uFF0C'; };
    while (b > 0 && partOfRun(s[b - 1])) --b;
    while (e < s.size() && partOfRun(s[e])) ++e;
    if (b > 0 && (s[b - 1] == U',' || s[b - 1] == U'.' || s[b - 1] == U'\uFF0E')) return false;
    // A decimal part may follow ("8，848．86米"), not more numbers ("3，500.2.1").
    auto point = [&](std::size_t k) { return k + 1 < s.size() && (s[k] == U'.' || s[k] == U'\uFF0E') && isDigit(s[k + 1]); };
    if (e < s.size() && (s[e] == U',' || s[e] == U'.' || s[e] == U'\uFF0E')) {
        std::size_t k = e + 1;
        while (point(e) && k < s.size() && isDigit(s[k])) ++k;
        if (!point(e) || (k < s.size() && (s[k] == U'.' || s[k] == U'\uFF0E' || s[k] == U',' || s[k] == U'\uFF0C'))) return false;
    }
    std::size_t first = 0;
    while (b + first < e && isDigit(s[b + first])) ++first;
    if (first < 1 || first > 3) return false;
    std::vector<std::size_t> items{0};
    for (std::size_t d = b; d < b + first; ++d) items[0] = items[0] * 10 + digitValue(s[d]);
    bool zeroLed = false;  // a group written with a leading zero is no list item
    for (std::size_t k = b + first; k < e; k += 4) {
        if (s[k] != U'\uFF0C' || k + 4 > e) return false;
        items.push_back(0);
        for (std::size_t d = k + 1; d < k + 4; ++d) {
            if (!isDigit(s[d])) return false;
            items.back() = items.back() * 10 + digitValue(s[d]);
        }
        zeroLed |= digitValue(s[k + 1]) == 0;
    }
    if (!zeroLed && showsList(s, items, first, e)) return false;
    // A model name right before: a Latin word with a small letter, a space.
    if (b >= 2 && isSpaceLike(s[b - 1])) {
        bool small = false;
        std::size_t k = b - 1;
        while (k > 0 && isLatinLetter(s[k - 1])) small |= s[--k] >= U'a';
        if (small) return false;
    }
    // A list word at most two characters before ("分别是").
    for (auto cue : kListCues)
        for (std::size_t gap = 0; gap <= 2; ++gap)
            if (b >= cue.size() + gap && std::u32string_view(s).substr(b - gap - cue.size(), cue.size()) == cue)
                return false;
    for (auto room : kRoomWords)
        for (auto number : kNumberWords) {
            const std::size_t n = room.size() + number.size();
            if (b >= n && std::u32string_view(s).substr(b - n, room.size()) == room &&
                std::u32string_view(s).substr(b - number.size(), number.size()) == number)
                return false;
        }
    return true;
}

// The word after position e, white space aside, without the marks that end
// a clause ("dollars." is "dollars").
std::string wordAfter(const std::u32string& s, std::size_t e) {
    while (e < s.size() && isSpaceLike(s[e])) ++e;
    std::size_t end = e;
    while (end < s.size() && end < e + 16 && !isSpaceLike(s[end]) && !isDigit(s[end])) ++end;
    while (end > e && u_ispunct(static_cast<UChar32>(s[end - 1])) && u_charType(static_cast<UChar32>(s[end - 1])) != U_CURRENCY_SYMBOL) --end;
    return encodeUtf8(std::u32string_view(s).substr(e, end - e));
}

// The typeset spaces of the run of digits around position i group its
// digits: one to three digits, then groups of three after a typeset space
// each (groups of two may stand before the last where the language has
// them) ("1 200", "1 00 000").
bool groupsDigits(const std::u32string& s, std::size_t i, DigitGrouping grouping, std::size_t& runEnd) {
    std::size_t b = i, e = i;
    auto partOfRun = [&](char32_t c) { return isDigit(c) || isTypesetSpace(c); };
    while (b > 0 && partOfRun(s[b - 1])) --b;
    while (e < s.size() && partOfRun(s[e])) ++e;
    runEnd = e;
    while (isTypesetSpace(s[b])) ++b;
    while (isTypesetSpace(s[e - 1])) --e;
    // After a decimal mark the digits are a fraction's, after a plus a
    // telephone number's; a decimal part may follow ("1 299,00 €").
    auto glued = [](char32_t c) { return c == U',' || c == U'.' || c == U'\uFF0C' || c == U'\uFF0E' || c == U'+'; };
    if (b > 0 && glued(s[b - 1])) return false;
    if (s[b] == U'0' || s[b] == U'\uFF10') return false;  // a code's or a telephone number's groups
    std::vector<std::size_t> groups{0};
    for (std::size_t k = b; k < e; ++k) {
        if (isDigit(s[k])) {
            ++groups.back();
        } else if (groups.back() == 0) {
            return false;  // two spaces in a row
        } else {
            groups.push_back(0);
        }
    }
    if (groups.size() < 2 || groups.front() > 3 || groups.back() != 3) return false;
    // Three full groups and more ("654 321 987") are how telephone numbers
    // are set far more often than amounts of hundreds of millions: the
    // grammars read them as they read plain spaces, unless a currency or a
    // unit follows ("125 000 000 dollars").
    if (groups.size() >= 3 && groups.front() == 3 && !(grouping.amountBefore && grouping.amountBefore(wordAfter(s, e))))
        return false;
    for (std::size_t g = 1; g + 1 < groups.size(); ++g)
        if (groups[g] != 3 && !(grouping.twos && groups[g] == 2)) return false;
    return true;
}

// Whether [b, e) holds digits grouped by single plain spaces: one to three
// digits, then three each ("35 000", "900").
bool plainGroupsShape(const std::u32string& s, std::size_t b, std::size_t e) {
    if (b >= e || s[b] == U'0' || s[b] == U'\uFF10') return false;
    std::size_t first = 0, group = 0, count = 1;
    for (std::size_t k = b; k < e; ++k) {
        if (isDigit(s[k])) {
            ++group;
        } else if (group == 0 || (count > 1 && group != 3)) {
            return false;
        } else {
            if (count == 1) first = group;
            ++count;
            group = 0;
        }
    }
    if (count == 1) return group <= 3;
    return first <= 3 && group == 3;
}

bool isDash(char32_t c) { return c == U'-' || (c >= U'\u2010' && c <= U'\u2014'); }

// The other end of a range whose dash stands right after or right before
// the run [b, e), set off by spaces or glued ("35 000 – 40 000 €",
// "1 100-1 300 €"). Gives the end of the second run, whose word after
// tells an amount.
bool otherEndGroups(const std::u32string& s, std::size_t b, std::size_t e, std::size_t& secondEnd) {
    auto digitOrSpace = [&](std::size_t k) { return isDigit(s[k]) || s[k] == U' '; };
    std::size_t j = e;
    if (j + 2 < s.size() && s[j] == U' ' && isDash(s[j + 1]) && s[j + 2] == U' ') j += 3;
    else if (j < s.size() && isDash(s[j])) j += 1;
    if (j != e && j < s.size() && isDigit(s[j])) {
        std::size_t k = j;
        while (k < s.size() && digitOrSpace(k)) ++k;
        while (s[k - 1] == U' ') --k;
        secondEnd = k;
        return plainGroupsShape(s, j, k);
    }
    std::size_t k = b;
    if (k >= 3 && s[k - 1] == U' ' && isDash(s[k - 2]) && s[k - 3] == U' ') k -= 3;
    else if (k >= 1 && isDash(s[k - 1])) k -= 1;
    if (k == b || k == 0 || !isDigit(s[k - 1])) return false;
    std::size_t start = k;
    while (start > 0 && digitOrSpace(start - 1)) --start;
    while (s[start] == U' ') ++start;
    if (start > 0 && (isLatinLetter(s[start - 1]) || std::u32string_view(U",.+/:#\uFF0C\uFF0E").find(s[start - 1]) != std::u32string_view::npos))
        return false;
    secondEnd = e;
    return plainGroupsShape(s, start, k);
}

// The plain spaces of the run of digits around position i group its
// digits: three groups at least, one to three digits and then three each,
// with no code or decimal mark glued before and the word of an amount after,
// perhaps past a decimal part ("125 000 000 dollars", "1 250 000.50 $");
// other runs are read as their groups ("06 12 34 56 78", "654 321 987"), and
// so are three-digit numbers that climb, a list ("100 200 300 ml").
bool plainSpacesGroup(const std::u32string& s, std::size_t i, const DigitGrouping& grouping, std::size_t& runEnd) {
    std::size_t b = i, e = i;
    auto partOfRun = [&](char32_t c) { return isDigit(c) || c == U' '; };
    while (b > 0 && partOfRun(s[b - 1])) --b;
    while (e < s.size() && partOfRun(s[e])) ++e;
    runEnd = e;
    while (s[b] == U' ') ++b;
    while (s[e - 1] == U' ') --e;
    if (b > 0 && (isLatinLetter(s[b - 1]) || std::u32string_view(U",.+/:#\uFF0C\uFF0E").find(s[b - 1]) != std::u32string_view::npos))
        return false;
    if (s[b] == U'0' || s[b] == U'\uFF10') return false;
    // After a hyphen, only as a range's second end.
    const bool afterHyphen = b > 0 && s[b - 1] == U'-';
    std::vector<std::size_t> groups{0};
    for (std::size_t k = b; k < e; ++k) {
        if (isDigit(s[k])) ++groups.back();
        else if (groups.back() == 0) return false;  // two spaces in a row
        else groups.push_back(0);
    }
    if (groups.front() > 3 || (afterHyphen && groups.size() != 2)) return false;
    for (std::size_t g = 1; g < groups.size(); ++g)
        if (groups[g] != 3) return false;
    if (groups.front() == 3) {
        bool climbs = true;
        for (std::size_t k = b + 4; climbs && k < e; k += 4)
            climbs = std::u32string_view(s).substr(k, 3) > std::u32string_view(s).substr(k - 4, 3);
        if (climbs) return false;
    }
    // Two groups are an amount only as an end of a range of amounts, the
    // other end grouped so too ("35 000 – 40 000 €", "900 - 1 300 $").
    if (groups.size() == 2) {
        std::size_t secondEnd = e;
        return otherEndGroups(s, b, e, secondEnd) && grouping.amountBefore && grouping.amountBefore(wordAfter(s, secondEnd));
    }
    std::size_t after = e;
    if (after + 1 < s.size() && (s[after] == U'.' || s[after] == U',') && s[after] != static_cast<char32_t>(grouping.mark) &&
        isDigit(s[after + 1]))
        for (++after; after < s.size() && isDigit(s[after]);) ++after;
    return grouping.amountBefore && grouping.amountBefore(wordAfter(s, after));
}

// What the reading of one character needs to know of those before it: the
// last run of digits judged (each judged once), by typeset and by plain
// spaces.
struct Walk {
    std::size_t runEnd = 0;
    bool runGroups = false;
    std::size_t plainRunEnd = 0;
    bool plainRunGroups = false;
};

// What a grouping space is read as where the groups join.
constexpr char32_t kJoined = 0xFFFFFFFF;

// The plain character for s[i], or 0 where it is read as written.
char32_t plainFor(const std::u32string& s, std::size_t i, DigitGrouping grouping, Walk& walk) {
    // Whether the run of digits that holds position i groups them (judged
    // once a run).
    auto runGroups = [&](auto judge) {
        if (i >= walk.runEnd) walk.runGroups = judge(walk.runEnd);
        return walk.runGroups;
    };
    const char32_t c = s[i];
    const bool inNumber = i > 0 && i + 1 < s.size() && isDigit(s[i - 1]) && isDigit(s[i + 1]);
    const char32_t mark = grouping.mark ? static_cast<char32_t>(grouping.mark) : kJoined;
    if (c == U' ' && inNumber && grouping.plainSpaces) {
        if (i >= walk.plainRunEnd) walk.plainRunGroups = plainSpacesGroup(s, i, grouping, walk.plainRunEnd);
        return walk.plainRunGroups ? mark : 0;
    }
    if (c < 0x80) return 0;
    if (isTypesetSpace(c)) {
        const bool groups =
            inNumber && runGroups([&](std::size_t& end) { return groupsDigits(s, i, grouping, end); });
        return groups ? mark : U' ';
    }
    if (isFullWidthDigit(c)) return U'0' + (c - U'\uFF10');
    if (isFullWidthLetter(c)) return c - (U'\uFF21' - U'A');
    const Reading* r = readingOf(c);
    if (!r) return 0;
    switch (r->where) {
        case Where::Anywhere:
            return r->plain;
        case Where::BetweenDigits:
            if (i == 0 || i + 1 >= s.size() || !isDigit(s[i - 1]) || !isDigit(s[i + 1])) return 0;
            if (c == U'\uFF0C' && !runGroups([&](std::size_t& end) { return groupsThousands(s, i, end); })) return 0;
            return static_cast<char32_t>(r->plain);
        case Where::BetweenNumbers:
            return betweenNumbers(s, i) ? static_cast<char32_t>(r->plain) : 0;
        case Where::AfterNumber:
            return numberBefore(s, i) ? static_cast<char32_t>(r->plain) : 0;
        case Where::BeforeDigit:
            return i + 1 < s.size() && isDigit(s[i + 1]) ? static_cast<char32_t>(r->plain) : 0;
        case Where::RightAfterDigit:
            return i > 0 && isDigit(s[i - 1]) ? r->plain : 0;
        case Where::BesideNumber:
            return numberBefore(s, i) || amountAfter(s, i) ? r->plain : 0;
    }
    return 0;
}

// Whether the text may hold a character of the table: a look at the UTF-8
// lead bytes of the blocks they come from (U+00A0, U+02BC, U+1680,
// U+2000-U+207F, U+2212, U+2715, U+301C, U+3380-U+33FF, U+FF00-U+FF7F, the
// guillemets), so that text without any,
// accented or not, is not decoded.
bool mayHoldTypographic(std::string_view s) {
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]), n = static_cast<unsigned char>(s[i + 1]);
        if ((b == 0xC2 && (n == 0xA0 || n == 0xAB || n == 0xBB)) || (b == 0xCA && n == 0xBC) || (b == 0xE1 && n == 0x9A) ||
            (b == 0xE2 && (n == 0x80 || n == 0x81 || n == 0x88 || n == 0x9C)) || (b == 0xE3 && (n == 0x80 || n == 0x8E || n == 0x8F)) ||
            (b == 0xEF && (n == 0xBC || n == 0xBD)))
            return true;
    }
    return false;
}

// Whether the text may hold a number of three groups and more set with
// plain spaces: a digit, a space and three digits, twice in a row; or
// once, with a range's dash in the text.
bool mayHoldSpacedGroups(std::string_view s) {
    auto digit = [&](std::size_t k) { return s[k] >= '0' && s[k] <= '9'; };
    bool group = false, dash = false;
    for (std::size_t i = 1; i + 8 < s.size(); ++i) {
        if (s[i] != ' ' || !digit(i - 1)) continue;
        if (digit(i + 1) && digit(i + 2) && digit(i + 3) && s[i + 4] == ' ' && digit(i + 5) && digit(i + 6) && digit(i + 7)) return true;
        group = group || (digit(i + 1) && digit(i + 2) && digit(i + 3));
    }
    // Or two groups beside a range's dash ("35 000 – 40 000 €").
    for (std::size_t i = 0; group && !dash && i + 2 < s.size(); ++i)
        dash = s[i] == '-' ||
               (static_cast<unsigned char>(s[i]) == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                static_cast<unsigned char>(s[i + 2]) >= 0x90 && static_cast<unsigned char>(s[i + 2]) <= 0x94);
    return dash;
}

}  // namespace

PlainText::PlainText(std::string_view writer, DigitGrouping grouping) : writer_(writer) {
    // Most text has nothing to read.
    if (!mayHoldTypographic(writer) && !(grouping.plainSpaces && mayHoldSpacedGroups(writer))) {
        text_ = std::string(writer);
        return;
    }
    const std::u32string chars = decodeUtf8(writer);
    std::string plain;
    std::vector<std::uint32_t> from;
    plain.reserve(writer.size());
    from.reserve(writer.size() + 1);
    bool any = false;
    Walk walk;
    std::size_t at = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        std::size_t len = 0;
        decodeUtf8At(writer, at, len);
        // A squared unit only after its number: its letters may hold a digit
        // ("㎡" is "m2").
        const bool afterNumber = i > 0 && (isDigit(chars[i - 1]) || (i > 1 && isSpaceLike(chars[i - 1]) && isDigit(chars[i - 2])));
        if (const std::string unit = afterNumber ? squaredUnit(chars[i]) : std::string(); !unit.empty()) {
            plain += unit;
            from.insert(from.end(), unit.size(), static_cast<std::uint32_t>(at));
            any = true;
        } else if (const char32_t p = plainFor(chars, i, grouping, walk); p == kJoined) {
            any = true;
        } else if (p) {
            const std::string bytes = encodeUtf8(std::u32string_view(&p, 1));
            plain += bytes;
            from.insert(from.end(), bytes.size(), static_cast<std::uint32_t>(at));
            any = true;
        } else {
            plain.append(writer, at, len);
            for (std::size_t k = 0; k < len; ++k) from.push_back(static_cast<std::uint32_t>(at + k));
        }
        at += len;
    }
    if (!any) {
        text_ = std::string(writer);
        return;
    }
    from.push_back(static_cast<std::uint32_t>(writer.size()));
    text_ = std::move(plain);
    from_ = std::move(from);
}

bool PlainText::kept(std::size_t at) const {
    if (from_.empty()) return true;
    std::size_t len = 0;
    decodeUtf8At(text_, at, len);
    return writer(at, at + len) == std::string_view(text_).substr(at, len);
}

}  // namespace zov::textnorm
