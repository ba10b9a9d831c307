#include "textnorm/custom_rules.hpp"
#include "textnorm/itn/en/itn.hpp"
#include "textnorm/rules.hpp"
#include "textnorm/tn/en/tn.hpp"

#include "platform/text/text.hpp"

#include <algorithm>

namespace zov::textnorm {

namespace {

bool inStripSet(char32_t c) {
    switch (c) {
        case U'!': case U'"': case U'(': case U')': case U',': case U'.': case U':': case U';':
        case U'?': case U'[': case U']': case U'`': case U'{': case U'}':
            return true;
        default:
            return false;
    }
}

bool inSplitSet(char32_t c) {
    switch (c) {
        case U'!': case U'\'': case U'(': case U')': case U'?': case U'[': case U']': case U'{': case U'}':
        case U'\u00A7': case U'\u2013':
            return true;
        default:
            return false;
    }
}

void pushToken(std::vector<Pretoken>& out, std::string text, bool& first, const std::string& ws) {
    out.push_back({std::move(text), first ? ws : std::string()});
    first = false;
}

bool isKeepSecondWord(std::string_view text) { return asciiLower(trim(text)) == "second"; }

}  // namespace

std::vector<Pretoken> pretokenize(std::string_view text) {
    std::vector<Pretoken> out;
    auto words = splitWs(text);
    for (std::size_t wi = 0; wi < words.size(); ++wi) {
        std::string ws = wi == 0 ? "" : " ";
        std::u32string w = zov::text::toUtf32(words[wi]);
        bool first = true;
        std::size_t lead = 0;
        while (lead < w.size() && inStripSet(w[lead])) ++lead;
        if (lead == w.size()) {
            for (char32_t c : w) pushToken(out, zov::text::fromCodePoint(c), first, ws);
            continue;
        }
        std::size_t trailStart = w.size();
        while (trailStart > lead && inStripSet(w[trailStart - 1])) --trailStart;
        for (std::size_t i = 0; i < lead; ++i) pushToken(out, zov::text::fromCodePoint(w[i]), first, ws);
        std::u32string run;
        for (std::size_t i = lead; i < trailStart; ++i) {
            if (inSplitSet(w[i])) {
                if (!run.empty()) pushToken(out, zov::text::fromUtf32(run), first, ws), run.clear();
                pushToken(out, zov::text::fromCodePoint(w[i]), first, ws);
            } else {
                run += w[i];
            }
        }
        if (!run.empty()) pushToken(out, zov::text::fromUtf32(run), first, ws);
        for (std::size_t i = trailStart; i < w.size(); ++i) pushToken(out, zov::text::fromCodePoint(w[i]), first, ws);
    }
    return out;
}

void push_detokenized(std::string& output, std::string_view whitespace, std::string_view text) {
    if (!whitespace.empty()) {
        output += whitespace;
    } else if (!output.empty() && !text.empty() && (isAsciiLetter(text[0]) || isAsciiDigit(text[0]))) {
        char last = output.back();
        if (last == '!' || last == ')' || last == '?' || last == ']' || last == '}' || endsWith(output, "\xE2\x80\x93"))
            output += ' ';
    }
    output += text;
}

std::string normalize_inner(std::string_view text, bool keepSecond) {
    using namespace itn::en;
    std::string t = trim(text);
    Tag (*const taggers[])(std::string_view) = {
        custom_rules::parse, whitelist::parse, punctuation::parse, word::parse,     time::parse,
        date::parse,         money::parse,     measure::parse,     decimal::parse,  telephone::parse,
        electronic::parse,   fraction::parse,  ordinal::parse,     cardinal::parse};
    for (auto tagger : taggers) {
        if (tagger == ordinal::parse && keepSecond && isKeepSecondWord(t)) continue;
        if (auto r = tagger(t)) return *r;
    }
    return t;
}

namespace {

// Spans are never longer: no tagger reads anything near this many tokens (a
// number in words up to the largest scale takes about forty), so a larger
// limit gives the same result, and a sentence's cost stays linear in its
// length whatever limit the caller passes.
constexpr std::size_t kLongestSpan = 64;

// Shared loop of the sentence drivers: the longest accepted span from each
// start wins; `tag` offers one span to the registry.
template <class Tagger>
std::string sentenceLoop(const std::vector<Pretoken>& tokens, std::uint32_t maxSpanTokens, Tagger tag) {
    std::size_t n = tokens.size();
    std::size_t m = std::clamp<std::size_t>(maxSpanTokens, 1, std::min(std::max<std::size_t>(n, 1), kLongestSpan));
    std::string output;
    std::size_t h = 0;
    while (h < n) {
        std::optional<std::string> candidate;
        std::size_t candidateEnd = 0;
        // Every span from h is a prefix of the longest one.
        const std::size_t last = std::min(h + m, n);
        std::string longest = tokens[h].text;
        std::vector<std::size_t> ends{longest.size()};
        for (std::size_t k = h + 1; k < last; ++k) {
            longest += tokens[k].whitespace + tokens[k].text;
            ends.push_back(longest.size());
        }
        for (std::size_t e = last; e > h; --e) {
            const std::string_view span = std::string_view(longest).substr(0, ends[e - h - 1]);
            auto out = tag(span);
            if (!out) continue;
            std::string trimmed = trim(*out);
            if (trimmed.empty() || *out == span) continue;
            candidate = std::move(*out);
            candidateEnd = e;
            break;  // spans are tried longest first: the first accepted one is kept
        }
        if (candidate) {
            push_detokenized(output, tokens[h].whitespace, *candidate);
            h = candidateEnd;
        } else {
            push_detokenized(output, tokens[h].whitespace, tokens[h].text);
            ++h;
        }
    }
    return output;
}

}  // namespace

std::string normalize_sentence_inner(std::string_view text, std::uint32_t maxSpanTokens, bool aviation,
                                     bool keepSecond) {
    using namespace itn::en;
    std::string t = trim(text);
    if (t.empty()) return std::string();
    auto tokens = pretokenize(t);
    return sentenceLoop(tokens, maxSpanTokens, [&](std::string_view span) -> Tag {
        const std::size_t words = wordCount(span);
        if (auto r = custom_rules::parse(span)) return r;
        if (auto r = whitelist::parse(span)) return r;
        if (auto r = punctuation::parse(span)) return r;
        if (auto r = money::parse(span)) return r;
        if (auto r = measure::parse(span)) return r;
        if (aviation)
            if (auto r = cardinal::parse_aviation(span)) return r;
        if (auto r = date::parse(span)) return r;
        if (auto r = time::parse(span)) return r;
        if (auto r = electronic::parse(span)) return r;
        if (auto r = decimal::parse(span)) return r;
        if (auto r = fraction::parse(span)) return r;
        if (!(keepSecond && words == 1 && isKeepSecondWord(span)))
            if (auto r = ordinal::parse(span)) return r;
        // Up to four words any cardinal reading; a longer span only when all
        // of it is one well-formed number.
        if (!aviation)
            if (auto r = words <= 4 ? cardinal::parse(span) : cardinal::parse_whole_number(span)) return r;
        return std::nullopt;
    });
}

std::string tn_normalize(std::string_view text) {
    using namespace tn::en;
    std::string t = trim(text);
    Tag (*const taggers[])(std::string_view) = {
        whitelist::parse, math::parse,       roman::parse, money::parse,     measure::parse,
        date::parse,      time::parse,       fraction::parse, electronic::parse, range::parse,
        telephone::parse, ordinal::parse,    decimal::parse,  cardinal::parse};
    for (auto tagger : taggers)
        if (auto r = tagger(t)) return *r;
    return t;
}

std::optional<SpanOutput> tn_parse_span(std::string_view span) {
    using namespace tn::en;
    if (span.empty()) return std::nullopt;
    struct Entry {
        Tag (*tagger)(std::string_view);
        std::uint8_t priority;
    };
    static const Entry registry[] = {
        {whitelist::parse, 100}, {math::parse, 96},      {roman::parse, 94},      {money::parse, 95},
        {measure::parse, 90},    {address::parse, 89},   {date::parse, 88},       {time::parse, 85},
        {fraction::parse, 81},   {electronic::parse, 82}, {range::parse, 79},     {telephone::parse, 78},
        {ordinal::parse, 75},    {decimal::parse, 73},   {cardinal::parse, 70},   {serial::parse, 65},
        {word::parse, 60}};
    for (const auto& e : registry)
        if (auto r = e.tagger(span)) return SpanOutput{std::move(*r), e.priority};
    return std::nullopt;
}

std::string tn_normalize_sentence_with_max_span(std::string_view text, std::uint32_t maxSpanTokens) {
    std::string t = trim(text);
    if (t.empty()) return std::string();
    t = replaceAll(std::move(t), "``", "\"");
    auto tokens = pretokenize(t);
    return sentenceLoop(tokens, maxSpanTokens, [](std::string_view span) -> Tag {
        if (auto r = tn_parse_span(span)) return std::move(r->text);
        return std::nullopt;
    });
}

}  // namespace zov::textnorm
