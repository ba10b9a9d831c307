#include "speech/tts/frontend/tivra_text_normalizer.hpp"

#include "platform/text/text.hpp"
#include "speech/tts/frontend/tivra_char_tables.hpp"
#include "speech/tts/frontend/tivra_scalar.hpp"
#include "speech/tts/frontend/tivra_text_rewriter.hpp"

#include <set>

namespace zov::speech {

namespace {

using TivraScalar::isAsciiDigit;
using TivraScalar::isWhitespace;

bool isQuoteMark(char32_t c) {
    switch (c) {
        case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x2033: case 0x2036:
        case 0x2039: case 0x203A: case 0x00AB: case 0x00BB: case 0x2E42: case 0x301D:
        case 0x301E: case 0x301F: case 0xFF02: case 0x275D: case 0x275E: case 0x2760:
            return true;
        default:
            return false;
    }
}

bool isApostropheMark(char32_t c) {
    switch (c) {
        case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2032: case 0x2035:
        case 0x0060: case 0x00B4: case 0x02B9: case 0x02BB: case 0x02BC: case 0xFF07:
        case 0x275B: case 0x275C: case 0x275F:
            return true;
        default:
            return false;
    }
}

std::optional<char> superscriptBase(char32_t c) {
    switch (c) {
        case 0x00B9: return '1';
        case 0x00B2: return '2';
        case 0x00B3: return '3';
        case 0x2070: return '0';
        case 0x207A: return '+';
        case 0x207B: return '-';
        case 0x207F: return 'n';
        default:
            if (c >= 0x2074 && c <= 0x2079) return static_cast<char>('4' + (c - 0x2074));
            return std::nullopt;
    }
}

bool isEmojiOrJoiner(char32_t c) {
    return (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x1F000 && c <= 0x1FAFF) ||
           c == 0x200D || c == 0xFE0F;
}

bool isMoneySign(char32_t c) { return c == U'$' || c == 0x00A2 || c == 0x00A3 || c == 0x00A5 || c == 0x20AC; }

void emitWord(TivraStringAppender& out, std::string_view word) {
    out.pushWhitespace();
    out.pushString(word);
    out.pushWhitespace();
}

void spaceBreak(TivraStringAppender& out) {
    if (!out.empty() && !isWhitespace(out.back())) out.push(U' ');
}

}  // namespace

namespace TivraTextNormalizer {

std::string power(std::string_view exponent) {
    if (exponent == "2") return "squared";
    if (exponent == "3") return "cubed";
    return "to the power of " + std::string(exponent);
}

std::string stripClosingQuote(std::string text) {
    while (!text.empty() && text.back() == '"') text.pop_back();
    if (text.size() >= 2 && text.back() == '\'') {
        char before = text[text.size() - 2];
        if (before == '.' || before == '!' || before == '?' || before == ',' || before == ';') text.pop_back();
    }
    return text;
}

std::u32string characterPass(std::u32string_view in) {
    TivraStringAppender out;
    const std::size_t n = in.size();
    out.reserve(n + n / 4);
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t m = in[i];
        const bool first = i == 0;
        const char32_t previous = first ? 0 : in[i - 1];
        const bool hasNext = i + 1 < n;
        const char32_t next = hasNext ? in[i + 1] : 0;

        // Quotes and dashes.
        if (isQuoteMark(m)) {
            out.push(U'"');
            continue;
        }
        if (isApostropheMark(m)) {
            out.push(U'\'');
            continue;
        }
        if (m == 0x2010 || m == 0x2011 || m == 0x2012 || m == 0x2015) {
            out.push(U'-');
            continue;
        }
        // Star ratings.
        if (m == 0x2605 || m == 0x2606) {
            std::size_t full = 0, empty = 0, j = i;
            for (; j < n && (in[j] == 0x2605 || in[j] == 0x2606); ++j) (in[j] == 0x2605 ? full : empty)++;
            bool half = j < n && in[j] == 0x00BD;
            if (half) ++j;
            std::string rating = std::to_string(full) + (half ? ".5" : "");
            if (empty > 0) rating += " out of " + std::to_string(full + empty + (half ? 1 : 0));
            emitWord(out, rating + " stars");
            i = j - 1;
            continue;
        }
        // Number sign and degrees.
        if (m == 0x00BA || m == 0x00B0) {
            if (out.endsWithN()) {
                if (out.back() == U'.') out.popBack();
                bool capital = out.back() == U'N';
                out.popBack();
                emitWord(out, capital ? "Number" : "number");
                continue;
            }
            if (m == 0x00B0) {
                emitWord(out, out.endsWithOne() ? "degree" : "degrees");
                if ((next == U'C' || next == U'F') && (i + 2 >= n || !TivraScalar::isAlphanumeric(in[i + 2]))) {
                    out.pushString(std::string_view(next == U'C' ? "Celsius" : "Fahrenheit"));
                    ++i;
                }
                continue;
            }
        }
        // Latin folds.
        if (m >= 0x00CC) {
            const auto& folds = TivraCharTables::folds();
            if (auto f = folds.find(m); f != folds.end()) {
                out.push(f->second);
                continue;
            }
        }
        if (auto base = TivraCharTables::subscriptBase(m)) {
            out.push(*base);
            continue;
        }
        // Superscripts: a power after a letter, digit or closing bracket.
        if (superscriptBase(m)) {
            std::string s;
            std::size_t j = i;
            for (; j < n; ++j) {
                auto b = superscriptBase(in[j]);
                if (!b) break;
                s += *b;
            }
            i = j - 1;
            if (!first && (previous == U')' || TivraScalar::isAlphanumeric(previous)))
                emitWord(out, power(s));
            else
                out.pushString(std::string_view(s));
            continue;
        }
        if (auto name = TivraCharTables::greek(m)) {
            emitWord(out, *name);
            continue;
        }
        if (auto name = TivraCharTables::symbol(m)) {
            emitWord(out, *name);
            continue;
        }
        // Signs read as words.
        if (m == 0x2665 || m == 0x2764) {
            emitWord(out, "love");
            if (next == 0xFE0F) ++i;
            continue;
        }
        if (m == U'*' && isAsciiDigit(next) && (first || isWhitespace(previous))) {
            emitWord(out, "star");
            continue;
        }
        if (m == U'~' && isAsciiDigit(next)) {
            emitWord(out, "about");
            continue;
        }
        if (m == 0x00B1) {
            emitWord(out, "plus or minus");
            continue;
        }
        if (TivraCharTables::isSpaceLike(m)) {
            spaceBreak(out);
            continue;
        }
        if (m == U'=') {
            emitWord(out, "equals");
            continue;
        }
        if (m == 0x2026) {
            out.push(U'.');
            continue;
        }
        // "5 €" joins into "5€" so the word pass reads the amount.
        if (isMoneySign(m) && out.endsWithSpacedDigit() && !isAsciiDigit(next)) {
            out.trimTrailingWhitespace();
            out.push(m);
            continue;
        }
        if (m == U':' && !first && !isWhitespace(previous) && hasNext && !isWhitespace(next)) {
            out.push(m);
            continue;
        }
        if (m == U':' || m == U'(' || m == U')' || m == U';') {
            out.trimTrailingWhitespace();
            out.push(U',');
            out.pushWhitespace();
            continue;
        }
        if (isEmojiOrJoiner(m) || isWhitespace(m) || zov::text::isControl(m)) {
            spaceBreak(out);
            continue;
        }
        out.push(m);
    }
    out.trimTrailingWhitespace();
    return out.take();
}

std::string normalize(std::string_view text) {
    std::u32string buffer = characterPass(TivraScalar::scalars(text));
    return stripClosingQuote(TivraTextRewriter::rewriteText(buffer));
}

TivraTextPrompt prepareTextPrompt(std::string_view text) {
    std::u32string all = TivraScalar::scalars(text);
    std::u32string trimmed(TivraScalar::trimWhitespace(all));
    if (trimmed.empty()) return {"", 3};
    for (char32_t& c : trimmed)
        if (c == U'\r' || c == U'\n') c = U' ';
    auto words = TivraScalar::splitWhitespace(trimmed);
    int frames = words.size() < 5 ? 3 : 1;
    std::u32string joined;
    for (const auto& w : words) {
        if (!joined.empty()) joined += U' ';
        joined += w;
    }
    std::u32string upper = TivraScalar::scalars(zov::text::toUpper(zov::text::fromCodePoint(joined[0])));
    joined.replace(0, 1, upper);
    if (TivraScalar::isAlphanumeric(joined.back())) joined += U'.';
    return {TivraScalar::utf8(joined), frames};
}

}  // namespace TivraTextNormalizer

namespace TivraTextChunker {

namespace {

std::string trimmed(const std::string& s) {
    return TivraScalar::utf8(TivraScalar::trimWhitespace(TivraScalar::scalars(s)));
}

}  // namespace

std::vector<std::string> chunk(std::string_view text, TivraChunkTokenizer& tokenizer, int maxTokens) {
    return splitIntoBestSentences(TivraTextNormalizer::normalize(text), tokenizer, maxTokens);
}

std::vector<std::string> splitIntoBestSentences(std::string_view text, TivraChunkTokenizer& tokenizer, int maxTokens) {
    const std::string prepared = trimmed(TivraTextNormalizer::prepareTextPrompt(text).text);
    const std::vector<int> tokens = tokenizer.encode(prepared);
    std::vector<int> marks = tokenizer.encode(".!...?");
    // The first id of the marks is the tokenizer's word-start piece.
    if (marks.size() > 1) marks.erase(marks.begin());
    const std::set<int> endOfSentence(marks.begin(), marks.end());

    std::vector<std::size_t> bounds{0};
    for (std::size_t i = 1; i < tokens.size(); ++i)
        if (endOfSentence.count(tokens[i - 1]) && !endOfSentence.count(tokens[i])) bounds.push_back(i);
    bounds.push_back(tokens.size());

    std::vector<std::string> chunks;
    std::string current;
    long long count = 0;
    for (std::size_t b = 0; b + 1 < bounds.size(); ++b) {
        std::vector<int> slice(tokens.begin() + static_cast<std::ptrdiff_t>(bounds[b]),
                               tokens.begin() + static_cast<std::ptrdiff_t>(bounds[b + 1]));
        const long long size = static_cast<long long>(slice.size());
        std::string sentence = tokenizer.decode(slice);
        if (current.empty()) {
            current = std::move(sentence);
            count = size;
        } else if (count + size <= maxTokens) {
            current += ' ';
            current += sentence;
            count += size;
        } else {
            chunks.push_back(trimmed(current));
            current = std::move(sentence);
            count = size;
        }
    }
    if (!current.empty()) chunks.push_back(trimmed(current));
    return chunks;
}

}  // namespace TivraTextChunker

}  // namespace zov::speech
