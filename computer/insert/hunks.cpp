// Diff hunks between a typed text and a better one: a letter diff over word,
// space and punctuation tokens, trimmed to the characters that differ, and a
// word diff that never fails.
#include "computer/insert/dictation_insert.hpp"

#include "platform/text/text.hpp"

#include <algorithm>

namespace zov::computer {

namespace {

constexpr std::size_t kMaxPairs = 160000;

using Chars = std::vector<std::string>;

enum class Class { space, word, other };

Class classOf(const std::string& character) {
    const auto c = text::firstCodePoint(character).value_or(0);
    if (text::isWhitespace(c)) return Class::space;
    if (text::isAlphabetic(c) || text::hasNumericValue(c) || c == U'\'' || c == U'\u2019') return Class::word;
    return Class::other;
}

// Comparison key: canonical form of the plain form.
std::string keyOf(const std::string& s) { return text::nfc(DictationInsert::plainForm(s)); }

bool sameCharacter(const std::string& a, const std::string& b) { return a == b || text::canonicallyEquivalent(a, b); }

std::string join(const Chars& chars, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to && i < chars.size(); ++i) out += chars[i];
    return out;
}

struct Token {
    std::size_t first = 0, count = 0;  // characters of the text
    std::string key;
};

std::vector<Token> tokensOf(const Chars& chars) {
    std::vector<Token> out;
    for (std::size_t i = 0; i < chars.size();) {
        const Class c = classOf(chars[i]);
        std::size_t j = i + 1;
        if (c != Class::other)
            while (j < chars.size() && classOf(chars[j]) == c) ++j;
        out.push_back({i, j - i, keyOf(join(chars, i, j))});
        i = j;
    }
    return out;
}

// Longest-common-subsequence table, (n + 1) x (m + 1), filled from the back.
template <class Equal>
std::vector<std::uint32_t> lcsTable(std::size_t n, std::size_t m, Equal equal) {
    std::vector<std::uint32_t> L((n + 1) * (m + 1), 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return L[i * (m + 1) + j]; };
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            at(i, j) = equal(i, j) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    return L;
}

}  // namespace

std::string DictationInsert::plainForm(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        // U+2018/U+2019 and U+201C/U+201D are E2 80 98/99 and E2 80 9C/9D.
        if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80) {
            const auto c = static_cast<unsigned char>(s[i + 2]);
            if (c == 0x98 || c == 0x99) {
                out += '\'';
                i += 3;
                continue;
            }
            if (c == 0x9C || c == 0x9D) {
                out += '"';
                i += 3;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

std::string DictationInsert::apply(const std::string& from, const std::vector<Hunk>& hunks) {
    Chars chars = text::graphemes(from);
    for (auto it = hunks.rbegin(); it != hunks.rend(); ++it) {
        const auto n = static_cast<std::int64_t>(chars.size());
        const auto start = std::clamp<std::int64_t>(it->start, 0, n);
        const auto end = std::clamp<std::int64_t>(it->end, start, n);
        Chars repl = text::graphemes(it->replacement);
        chars.erase(chars.begin() + start, chars.begin() + end);
        chars.insert(chars.begin() + start, repl.begin(), repl.end());
    }
    return join(chars, 0, chars.size());
}

std::optional<std::vector<DictationInsert::Hunk>> DictationInsert::letterHunks(const std::string& from,
                                                                                const std::string& to) {
    const Chars a = text::graphemes(from), b = text::graphemes(to);
    const auto A = tokensOf(a), B = tokensOf(b);
    const std::size_t n = A.size(), m = B.size();
    if (n * m > kMaxPairs) return std::nullopt;
    auto equal = [&](std::size_t i, std::size_t j) { return A[i].key == B[j].key; };
    const auto L = lcsTable(n, m, equal);
    auto at = [&](std::size_t i, std::size_t j) { return L[i * (m + 1) + j]; };

    std::vector<Hunk> out;
    struct Pending {
        std::int64_t start = 0, end = 0;
        Chars inserted;
    };
    std::optional<Pending> pending;
    auto close = [&] {
        if (!pending) return;
        const Chars R(a.begin() + pending->start, a.begin() + pending->end);
        const Chars& I = pending->inserted;
        std::size_t P = 0;
        while (P < R.size() && P < I.size() && sameCharacter(R[P], I[P])) ++P;
        std::size_t S = 0;
        if (R.size() > P)
            while (S < R.size() - P && S < I.size() - P && sameCharacter(R[R.size() - 1 - S], I[I.size() - 1 - S])) ++S;
        if (R.size() > P + S || I.size() > P + S)
            out.push_back({pending->start + static_cast<std::int64_t>(P), pending->end - static_cast<std::int64_t>(S),
                           join(I, P, I.size() - S)});
        pending.reset();
    };
    std::size_t i = 0, j = 0;
    std::int64_t pos = 0;
    for (;;) {
        if (i < n && j < m && equal(i, j)) {
            close();
            pos += static_cast<std::int64_t>(A[i].count);
            ++i;
            ++j;
        } else if (i == n && j == m) {
            close();
            break;
        } else if (j < m && (i == n || at(i, j + 1) >= at(i + 1, j))) {
            if (!pending) pending = Pending{pos, pos, {}};
            pending->inserted.insert(pending->inserted.end(), b.begin() + B[j].first,
                                     b.begin() + B[j].first + B[j].count);
            ++j;
        } else {
            if (!pending) pending = Pending{pos, pos, {}};
            pos += static_cast<std::int64_t>(A[i].count);
            pending->end = pos;
            ++i;
        }
    }
    if (!text::canonicallyEquivalent(plainForm(apply(from, out)), plainForm(to))) return std::nullopt;
    return out;
}

std::vector<DictationInsert::Hunk> DictationInsert::wordHunks(const std::string& from, const std::string& to) {
    struct Word {
        std::int64_t start = 0, end = 0;
        std::string key;
    };
    auto wordsOf = [](const Chars& chars) {
        std::vector<Word> out;
        for (std::size_t i = 0; i < chars.size();) {
            if (classOf(chars[i]) == Class::space) {
                ++i;
                continue;
            }
            std::size_t j = i + 1;
            while (j < chars.size() && classOf(chars[j]) != Class::space) ++j;
            out.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(j), keyOf(join(chars, i, j))});
            i = j;
        }
        return out;
    };
    const Chars a = text::graphemes(from), b = text::graphemes(to);
    const auto W = wordsOf(a), V = wordsOf(b);
    const std::size_t n = W.size(), m = V.size();
    if (n * m >= kMaxPairs) return {Hunk{0, static_cast<std::int64_t>(a.size()), to}};
    auto equal = [&](std::size_t i, std::size_t j) { return W[i].key == V[j].key; };
    const auto L = lcsTable(n, m, equal);
    auto at = [&](std::size_t i, std::size_t j) { return L[i * (m + 1) + j]; };

    std::vector<Hunk> out;
    std::vector<std::size_t> D, E;
    std::size_t i = 0, j = 0;
    auto flush = [&] {
        std::string T;
        if (!E.empty()) T = join(b, static_cast<std::size_t>(V[E.front()].start), static_cast<std::size_t>(V[E.back()].end));
        if (!D.empty() && !E.empty()) {
            out.push_back({W[D.front()].start, W[D.back()].end, T});
        } else if (!E.empty()) {
            const std::int64_t q = i >= 1 ? W[i - 1].end : 0;
            out.push_back(q > 0 ? Hunk{q, q, " " + T} : Hunk{0, 0, T + " "});
        } else if (!D.empty()) {
            Hunk h{W[D.front()].start, W[D.back()].end, ""};
            if (D.front() > 0) h.start = W[D.front() - 1].end;
            else if (D.back() + 1 < n) h.end = W[D.back() + 1].start;
            out.push_back(h);
        }
        D.clear();
        E.clear();
    };
    for (;;) {
        if (i < n && j < m && equal(i, j)) {
            flush();
            ++i;
            ++j;
        } else if (i == n && j == m) {
            flush();
            break;
        } else if (j < m && (i == n || at(i, j + 1) >= at(i + 1, j))) {
            E.push_back(j++);
        } else {
            D.push_back(i++);
        }
    }
    return out;
}

std::vector<DictationInsert::Hunk> DictationInsert::hunks(const std::string& from, const std::string& to) {
    if (auto h = letterHunks(from, to)) return *h;
    return wordHunks(from, to);
}

}  // namespace zov::computer
