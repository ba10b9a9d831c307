// Whom a label names: a person by any name the window may draw for them or
// by their number however written, a conversation's members joined as the
// window joins them, a named group by its name.
#include "computer/messages/ax.hpp"
#include "computer/messages/handles.hpp"
#include "platform/text/text.hpp"

#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/ulistformatter.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace zov::computer::MessagesAX {

std::string foldName(const std::string& s) {
    // Plain ASCII, the most common case, needs no composing.
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::size_t b = 0, e = s.size();
        auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        while (b < e && blank(s[b])) ++b;
        while (e > b && blank(s[e - 1])) --e;
        std::string out = s.substr(b, e - b);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            else if (c == '`') c = '\'';
        }
        return out;
    }
    std::string out;
    for (char32_t c : zov::text::toUtf32(zov::text::nfc(zov::text::foldCase(zov::text::trim(s))))) {
        switch (c) {
            case U'\u2018': case U'\u2019': case U'\u201B': case U'\u02BC': case U'\u2032': case U'`': case U'\u00B4':
                c = U'\'';
                break;
            case U'\u201C': case U'\u201D': case U'\u201E': case U'\u201F': case U'\u2033': c = U'"'; break;
            default: break;
        }
        out += zov::text::fromCodePoint(c);
    }
    return out;
}

bool namesPerson(const std::string& who, const PersonForms& person) {
    if (who.empty()) return false;
    for (const auto& f : person.forms)
        if (who == foldName(f)) return true;
    if (!person.handle || person.handle->empty()) return false;
    if (who == foldName(*person.handle)) return true;
    const Handles::Handle& handle = Handles::parsed(*person.handle);
    const Handles::Handle& written = Handles::parsed(who);
    return !handle.isAddress() && !written.isAddress() && !written.numerals().empty() && handle.same(written);
}

namespace {

// The ways the window may join members' names: commas, an ampersand, and
// the locale's own list words ("Bea, Cal und Dee"), folded.
const std::vector<std::string>& joiners() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out = {", ", " & ", ",", "\u3001", "\uFF0C", " and "};
        UErrorCode status = U_ZERO_ERROR;
        UListFormatter* list = ulistfmt_open(uloc_getDefault(), &status);
        if (U_SUCCESS(status) && list) {
            // Private-use marks in place of names: what stands between them
            // is how the locale joins two, and three or more.
            const std::u16string marks[] = {u"\uE001", u"\uE002", u"\uE003"};
            for (int32_t n : {2, 3}) {
                const UChar* items[3];
                int32_t lengths[3];
                for (int32_t i = 0; i < n; ++i) {
                    items[i] = reinterpret_cast<const UChar*>(marks[i].data());
                    lengths[i] = 1;
                }
                UChar buf[128];
                status = U_ZERO_ERROR;
                const int32_t len = ulistfmt_format(list, items, lengths, n, buf, 128, &status);
                if (U_FAILURE(status) || len > 128) continue;
                const std::u16string s(reinterpret_cast<const char16_t*>(buf), static_cast<std::size_t>(len));
                for (int32_t i = 0; i + 1 < n; ++i) {
                    const auto a = s.find(marks[i]), b = s.find(marks[i + 1]);
                    if (a == std::u16string::npos || b == std::u16string::npos || b <= a + 1) continue;
                    std::string joiner = zov::text::nfc(zov::text::foldCase(zov::text::fromUtf16(s.substr(a + 1, b - a - 1))));
                    if (std::find(out.begin(), out.end(), joiner) == out.end()) out.push_back(std::move(joiner));
                }
            }
            ulistfmt_close(list);
        }
        // Longest first, so ", and " is met before ",".
        std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        return out;
    }();
    return all;
}

// Whether folded `s` is every member named once, in any order, joined as
// the window joins names. Groups of any size: which members a piece names
// is worked out once per piece.
bool joinedWhole(const std::string& s, const std::vector<PersonForms>& members) {
    const std::size_t n = members.size();
    if (n == 0 || n > 64) return false;
    using Set = std::uint64_t;
    const Set full = n == 64 ? ~Set{0} : (Set{1} << n) - 1;
    std::vector<std::vector<std::string>> folded(n);
    for (std::size_t i = 0; i < n; ++i)
        for (const auto& f : members[i].forms)
            if (std::string x = foldName(f); !x.empty()) folded[i].push_back(std::move(x));
    // Where a member's piece may end: before any joiner, or at the end.
    std::vector<std::size_t> ends;
    for (std::size_t p = 1; p <= s.size(); ++p) {
        if (p == s.size()) ends.push_back(p);
        else
            for (const auto& j : joiners())
                if (s.compare(p, j.size(), j) == 0) {
                    ends.push_back(p);
                    break;
                }
    }
    // The members the piece from q to e names, by the piece.
    std::map<std::pair<std::size_t, std::size_t>, Set> named;
    auto whom = [&](std::size_t q, std::size_t e) {
        auto it = named.find({q, e});
        if (it != named.end()) return it->second;
        Set out = 0;
        const std::string piece = s.substr(q, e - q);
        for (std::size_t i = 0; i < n; ++i)
            if (namesPerson(piece, {folded[i], members[i].handle})) out |= Set{1} << i;
        named.emplace(std::make_pair(q, e), out);
        return out;
    };
    std::set<std::pair<std::size_t, Set>> failed;
    std::function<bool(std::size_t, Set)> from = [&](std::size_t p, Set used) -> bool {
        if (used == full) return p == s.size();
        if (failed.count({p, used})) return false;
        std::vector<std::size_t> starts;
        if (used == 0) {
            starts.push_back(0);
        } else {
            // A joiner first; the longest that fits, then shorter ones.
            for (const auto& j : joiners())
                if (s.compare(p, j.size(), j) == 0) {
                    std::size_t q = p + j.size();
                    while (q < s.size() && s[q] == ' ') ++q;
                    starts.push_back(q);
                }
        }
        for (std::size_t q : starts)
            for (std::size_t e : ends) {
                if (e <= q) continue;
                const Set left = whom(q, e) & ~used;
                for (std::size_t i = 0; i < n; ++i)
                    if ((left >> i) & 1 && from(e, used | (Set{1} << i))) return true;
            }
        failed.insert({p, used});
        return false;
    };
    return from(0, 0);
}

// The mark the window ends a name with where it has no room for the rest.
const std::string kCut = "\u2026";

bool endsCut(const std::string& s) { return s.size() > kCut.size() && s.compare(s.size() - kCut.size(), kCut.size(), kCut) == 0; }

// The words a window may end a list of names with for the members it
// leaves out, with or without how many ("11 more", "und andere", "他11人",
// "ほか"), in the languages a window may be set to, folded. A window's
// language need not be the locale's, so all are known everywhere.
const std::vector<std::string>& tailWords() {
    static const std::vector<std::string> all = {
        "more", "others", "other", "weitere", "andere", "anderen", "autres", "autre", "más", "mas", "otros", "otras",
        "altri", "altre", "outros", "outras", "mais", "meer", "anderen", "flere", "andra", "więcej", "inni",
        "ещё", "еще", "другие", "他", "ほか", "外", "等", "其他", "외", "명", "अन्य", "और", "آخرون", "آخرين", "أخرى",
        "المزيد", "وآخر", "diğer", "daha", "khác", "lainnya", "lagi"};
    return all;
}

// Whether folded `tail` is how the window says it left `left` members out:
// short, with one of the words for the rest ("11 more", "und andere",
// "他11人") or a plus and a number ("+11"); a number it shows is how many.
bool countsMore(const std::string& tail, std::size_t left) {
    const std::u32string u = zov::text::toUtf32(tail);
    if (u.empty() || u.size() > 24 || left == 0) return false;
    std::size_t i = 0;
    while (i < u.size() && !zov::text::isNumber(u[i])) ++i;
    if (i < u.size()) {
        std::size_t n = 0;
        for (; i < u.size() && zov::text::isNumber(u[i]); ++i) {
            const int32_t d = u_charDigitValue(static_cast<UChar32>(u[i]));
            if (d < 0) return false;
            n = n * 10 + static_cast<std::size_t>(d);
        }
        if (n != left) return false;
        if (u[0] == U'+') return true;
    }
    // It begins with the number, the plus or a word for the rest, maybe
    // after a short joining word ("and others", "y otros").
    auto opens = [&](std::size_t from) {
        if (from >= tail.size()) return false;
        const std::string rest = tail.substr(from);
        if (rest[0] == '+' || (rest[0] >= '0' && rest[0] <= '9') || (i < u.size() && zov::text::isNumber(zov::text::toUtf32(rest)[0])))
            return true;
        return std::any_of(tailWords().begin(), tailWords().end(), [&](const std::string& w) { return rest.rfind(w, 0) == 0; });
    };
    if (opens(0)) return std::any_of(tailWords().begin(), tailWords().end(),
                                     [&](const std::string& w) { return tail.find(w) != std::string::npos; });
    // The list words of the languages a window may be set to.
    static const std::set<std::string> ands = {"and", "und", "et", "y", "e", "i", "og", "och", "en", "ve", "và",
                                               "dan", "и", "और", "و", "및", "&"};
    const std::size_t space = tail.find(' ');
    return space != std::string::npos && ands.count(tail.substr(0, space)) && opens(space + 1) &&
           std::any_of(tailWords().begin(), tailWords().end(), [&](const std::string& w) { return tail.find(w, space) != std::string::npos; });
}

// Whether folded `piece`, cut short, may be the start of a joiner or of the
// words for the rest ("and…", "y…", "und and…", "& 3 mo…").
bool startsJoinerOrTail(const std::string& piece) {
    if (piece.empty()) return true;
    for (const auto& j : joiners()) {
        std::size_t b = 0, e = j.size();
        while (b < e && (j[b] == ' ' || j[b] == ',')) ++b;
        while (e > b && j[e - 1] == ' ') --e;
        const std::string word = j.substr(b, e - b);
        if (word.size() >= piece.size() && word.compare(0, piece.size(), piece) == 0) return true;
    }
    for (const auto& w : tailWords())
        if (w.size() >= piece.size() && w.compare(0, piece.size(), piece) == 0) return true;
    return std::any_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }) && piece.size() <= 12;
}

// Whether folded `s` may be the start of the members' names joined as the
// window joins them, ended as the window ends a list it has no room for:
// cut short with "…" (within a name or after a joiner), or followed by how
// many more there are ("Bea, Cal, Dee & 11 more"). Any number of members;
// a member may be met twice, which only ever takes more labels for theirs.
bool joinedShort(const std::string& s, const std::vector<PersonForms>& members, bool firstWhole = false) {
    if (members.size() < 2) return false;
    std::vector<PersonForms> folded;
    for (const auto& m : members) {
        PersonForms f{{}, m.handle};
        for (const auto& x : m.forms)
            if (std::string y = foldName(x); !y.empty()) f.forms.push_back(std::move(y));
        folded.push_back(std::move(f));
    }
    const bool cut = endsCut(s);
    const std::size_t end = cut ? s.size() - kCut.size() : s.size();
    // A piece cut short: the start of some member's name or handle.
    auto startsName = [&](std::size_t from) {
        std::size_t b = from;
        while (b < end && s[b] == ' ') ++b;
        if (b >= end) return true;  // the joiner, then the cut
        const std::string piece = s.substr(b, end - b);
        if (from > 0 && startsJoinerOrTail(piece)) return true;
        for (const auto& m : folded) {
            for (const auto& f : m.forms)
                if (f.size() > piece.size() && f.compare(0, piece.size(), piece) == 0) return true;
            if (m.handle && m.handle->size() > piece.size() && foldName(*m.handle).rfind(piece, 0) == 0) return true;
        }
        return false;
    };
    // Where a whole member's name may end: before any joiner, a space, a
    // plus or the words for the rest, or at the end.
    std::vector<std::size_t> ends;
    for (std::size_t p = 1; p <= end; ++p) {
        bool at = p == end || s[p] == ' ' || s[p] == '+';
        for (const auto& j : joiners()) at = at || s.compare(p, j.size(), j) == 0;
        for (const auto& w : tailWords()) at = at || s.compare(p, w.size(), w) == 0;
        if (at) ends.push_back(p);
    }
    std::set<std::pair<std::size_t, std::size_t>> failed;
    // `k` whole members' names end at p.
    std::function<bool(std::size_t, std::size_t)> after = [&](std::size_t p, std::size_t k) -> bool {
        if (failed.count({p, k})) return false;
        if (cut && p == end) return true;  // "Bea, Cal…"
        std::vector<std::size_t> next;     // where the next piece begins
        for (const auto& j : joiners())
            if (s.compare(p, j.size(), j) == 0) next.push_back(p + j.size());
        // After a space alone only the words for the rest may follow, never
        // another name: "Cal Hill" is no Cal and a Hill.
        const bool bare = next.empty();
        if (bare && p < end && (s[p] == ' ' || s[p] == '+')) next.push_back(p);
        for (std::size_t q : next) {
            while (q < end && s[q] == ' ') ++q;
            if (cut && (bare ? startsJoinerOrTail(s.substr(q, end - q)) : startsName(q))) return true;
            if (!cut && countsMore(s.substr(q), members.size() - std::min(k, members.size()))) return true;
            if (bare) continue;
            for (std::size_t e : ends) {
                if (e <= q) continue;
                const std::string piece = s.substr(q, e - q);
                for (const auto& m : folded)
                    if (namesPerson(piece, m) && after(e, k + 1)) return true;
            }
        }
        if (!cut && p < end && countsMore(s.substr(p), members.size() - std::min(k, members.size()))) return true;  // "Bea、Cal他11人"
        failed.insert({p, k});
        return false;
    };
    for (std::size_t e : ends)
        for (const auto& m : folded)
            if (namesPerson(s.substr(0, e), m) && after(e, 1)) return true;
    return cut && !firstWhole && startsName(0);
}

}  // namespace

bool namesShort(const std::string& text, const Naming& naming) {
    std::string who = foldName(normalize(text));
    if (who.size() > 3 && who.compare(who.size() - 3, 3, "...") == 0) who.replace(who.size() - 3, 3, kCut);
    if (who.empty()) return false;
    // A name cut short: the start of the program's name, the group's name,
    // or a member's, with "…" for the rest.
    if (endsCut(who)) {
        const std::string start = who.substr(0, who.size() - kCut.size());
        auto begins = [&](const std::string& whole) {
            const std::string f = foldName(normalize(whole));
            return f.size() > start.size() && f.compare(0, start.size(), start) == 0;
        };
        if (!naming.name.empty() && begins(naming.name)) return true;
        if (!naming.title.empty()) return begins(naming.title);
        if (naming.members.size() == 1)
            for (const auto& f : naming.members.front().forms)
                if (begins(f)) return true;
    }
    return naming.title.empty() && joinedShort(who, naming.members);
}

bool namesAsDrawn(const std::string& text, const Naming& naming) { return namesWhole(text, naming) || namesShort(text, naming); }

bool drawsShort(const std::string& text, const Naming& naming) {
    if (!naming.title.empty() || naming.members.size() < 2) return false;
    std::string who = foldName(normalize(text));
    if (who.size() > 3 && who.compare(who.size() - 3, 3, "...") == 0) who.replace(who.size() - 3, 3, kCut);
    return !who.empty() && joinedShort(who, naming.members, true);
}

namespace {

// What follows each run of the label's leading pieces that `names` takes.
std::vector<std::string> afterHeads(const std::string& label, const Naming& naming,
                                    bool (*names)(const std::string&, const Naming&)) {
    std::vector<std::string> out;
    for (std::size_t at = 0;;) {
        at = label.find(", ", at);
        const std::string head = label.substr(0, at);
        if (names(head, naming)) out.push_back(at == std::string::npos ? std::string() : label.substr(at + 2));
        if (at == std::string::npos) break;
        at += 2;
    }
    return out;
}

}  // namespace

std::vector<std::string> afterDrawnName(const std::string& label, const Naming& naming) {
    return afterHeads(label, naming, namesAsDrawn);
}

bool mayNameRow(const std::string& label, const Naming& naming) { return !afterDrawnName(label, naming).empty(); }

bool namesWhole(const std::string& text, const Naming& naming) {
    const std::string who = foldName(normalize(text));
    if (who.empty()) return false;
    if (!naming.name.empty() && who == foldName(normalize(naming.name))) return true;
    if (!naming.title.empty()) return who == foldName(normalize(naming.title));
    return joinedWhole(who, naming.members);
}

std::vector<std::string> afterName(const std::string& label, const Naming& naming) {
    return afterHeads(label, naming, namesWhole);
}

bool namesRow(const std::string& label, const Naming& naming) { return !afterName(label, naming).empty(); }

}  // namespace zov::computer::MessagesAX
