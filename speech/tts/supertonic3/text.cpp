#include "speech/tts/supertonic3/text.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "platform/text/text.hpp"
#include "speech/tts/supertonic3/constants.hpp"

namespace zov::speech {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A pattern that cannot be built makes its step a no-op.
std::optional<text::Regex> compiled(std::string_view pattern) {
    try {
        return text::Regex(pattern);
    } catch (const text::RegexError&) {
        return std::nullopt;
    }
}

const text::Regex* paragraphBreak() {
    static const std::optional<text::Regex> r = compiled(R"(\n\s*\n)");
    return r ? &*r : nullptr;
}
const text::Regex* sentenceEnd() {
    static const std::optional<text::Regex> r = compiled(R"(([.!?])\s+)");
    return r ? &*r : nullptr;
}
const text::Regex* whitespaceRun() {
    static const std::optional<text::Regex> r = compiled(R"(\s+)");
    return r ? &*r : nullptr;
}
const text::Regex* closingPunctuation() {
    static const std::optional<text::Regex> r = compiled(R"re([.!?;:,'"\u201C\u201D\u2018\u2019)\]}…。」』】〉》›»]$)re");
    return r ? &*r : nullptr;
}

std::size_t length(std::string_view s) { return text::graphemeCount(s); }

// Every occurrence, left to right, in one pass.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
    if (from.empty()) return s;
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = s.find(from, at)) != std::string::npos; at = hit + from.size())
        out.append(s, at, hit - at).append(to);
    out.append(s, at, std::string::npos);
    return out;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// White space without the line breaks, from both ends.
std::string trimSpacesOnly(std::string_view s) {
    const std::u32string u = text::toUtf32(s);
    auto spaceOnly = [](char32_t c) { return text::isWhitespace(c) && !text::isNewline(c); };
    std::size_t b = 0, e = u.size();
    while (b < e && spaceOnly(u[b])) ++b;
    while (e > b && spaceOnly(u[e - 1])) --e;
    return text::fromUtf32(std::u32string_view(u).substr(b, e - b));
}

const std::vector<std::string>& abbreviations() {
    static const std::vector<std::string> list = {"Dr.",  "Mr.",  "Mrs.", "Ms.",   "Prof.", "Sr.", "Jr.",
                                                  "St.",  "Ave.", "Rd.",  "Blvd.", "Dept.", "Inc.", "Ltd.",
                                                  "Co.",  "Corp.", "etc.", "vs.",  "i.e.", "e.g.", "Ph.D."};
    return list;
}

std::vector<std::string> splitParagraphs(const std::string& text) {
    std::vector<std::string> out;
    if (const auto* r = paragraphBreak()) {
        std::size_t last = 0;
        for (const auto& m : r->findAll(text)) {
            out.push_back(text.substr(last, m.range().begin - last));
            last = m.range().end;
        }
        if (last < text.size()) out.push_back(text.substr(last));
    }
    if (out.empty()) out.push_back(text);
    return out;
}

std::vector<std::string> splitSentences(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    if (const auto* r = sentenceEnd()) {
        for (const auto& m : r->findAll(text)) {
            const auto range = m.range();
            if (range.begin < start) continue;
            const std::string candidate = trimSpacesOnly(std::string_view(text).substr(start, range.begin - start)) + m.group(1);
            bool abbreviation = false;
            for (const auto& a : abbreviations()) abbreviation = abbreviation || endsWith(candidate, a);
            if (abbreviation) continue;
            out.push_back(text.substr(start, range.end - start));
            start = range.end;
        }
    }
    if (start < text.size()) out.push_back(text.substr(start));
    if (out.empty()) out.push_back(text);
    return out;
}

std::vector<std::string> whitespaceWords(const std::string& text) {
    std::vector<std::string> words;
    std::u32string current;
    for (char32_t c : text::toUtf32(text)) {
        if (text::isWhitespace(c)) {
            if (!current.empty()) words.push_back(text::fromUtf32(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) words.push_back(text::fromUtf32(current));
    return words;
}

void packWords(const std::string& text, int maxLen, std::vector<std::string>& chunks) {
    std::string current;
    for (const auto& word : whitespaceWords(text)) {
        if (!current.empty() && length(current) + length(word) + 1 > std::size_t(maxLen)) {
            chunks.push_back(current);
            current = word;
        } else {
            current = current.empty() ? word : current + " " + word;
        }
    }
    if (auto t = text::trim(current); !t.empty()) chunks.push_back(t);
}

// The running-chunk scheme shared by the sentence and comma packers.
template <class Oversize>
void pack(const std::vector<std::string>& pieces, int maxLen, const std::string& joiner,
          std::vector<std::string>& chunks, Oversize&& oversize) {
    std::string current;
    for (const auto& raw : pieces) {
        const std::string piece = text::trim(raw);
        if (piece.empty()) continue;
        if (length(piece) > std::size_t(maxLen)) {
            if (auto t = text::trim(current); !t.empty()) chunks.push_back(t);
            current.clear();
            oversize(piece);
        } else if (!current.empty() && length(current) + length(piece) + joiner.size() > std::size_t(maxLen)) {
            chunks.push_back(current);
            current = piece;
        } else {
            current = current.empty() ? piece : current + joiner + piece;
        }
    }
    if (auto t = text::trim(current); !t.empty()) chunks.push_back(t);
}

void packCommas(const std::string& sentence, int maxLen, std::vector<std::string>& chunks) {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    for (std::size_t comma; (comma = sentence.find(',', at)) != std::string::npos; at = comma + 1)
        pieces.push_back(sentence.substr(at, comma - at));
    pieces.push_back(sentence.substr(at));
    pack(pieces, maxLen, ", ", chunks, [&](const std::string& piece) { packWords(piece, maxLen, chunks); });
}

void packSentences(const std::string& paragraph, int maxLen, std::vector<std::string>& chunks) {
    pack(splitSentences(paragraph), maxLen, " ", chunks,
         [&](const std::string& sentence) { packCommas(sentence, maxLen, chunks); });
}

bool inEmojiRange(char32_t c) {
    static const std::pair<char32_t, char32_t> ranges[] = {
        {0x1F1E6, 0x1F1FF}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F700, 0x1F7FF},
        {0x1F800, 0x1F9FF}, {0x1FA00, 0x1FAFF}, {0x2600, 0x26FF},   {0x2700, 0x27BF}};
    for (const auto& [lo, hi] : ranges)
        if (c >= lo && c <= hi) return true;
    return false;
}

const Pairs& symbolReplacements() {
    static const Pairs p = {{"\u2013", "-"}, {"\u2011", "-"}, {"\u2014", "-"}, {"_", " "},     {"\u201C", "\""},
                            {"\u201D", "\""}, {"\u2018", "'"}, {"\u2019", "'"}, {"\u00B4", "'"}, {"`", "'"},
                            {"[", " "},      {"]", " "},      {"|", " "},      {"/", " "},      {"#", " "},
                            {"\u2192", " "}, {"\u2190", " "}};
    return p;
}
const std::vector<std::string>& decorativeSymbols() {
    static const std::vector<std::string> s = {"\u2665", "\u2606", "\u2661", "\u00A9", "\\"};
    return s;
}
const Pairs& expressionReplacements() {
    static const Pairs p = {{"@", " at "}, {"e.g.,", "for example, "}, {"i.e.,", "that is, "}};
    return p;
}
const std::vector<std::string>& spacingRepairs() {
    static const std::vector<std::string> s = {" ,", " .", " !", " ?", " ;", " :", " '"};
    return s;
}
const Pairs& collapsePairs() {
    static const Pairs p = {{"\"\"", "\""}, {"''", "'"}, {"``", "`"}};
    return p;
}

bool isAvailable(const std::string& code) {
    const auto& list = Supertonic3Constants::availableLanguages();
    return std::find(list.begin(), list.end(), code) != list.end();
}

// Grapheme-by-grapheme pieces whose processed forms fit.
void fitByCharacters(const std::string& word, const std::string& lang, std::size_t maxScalars,
                     std::vector<std::string>& out) {
    std::string current;
    for (const auto& g : text::graphemes(word)) {
        const std::string candidate = current + g;
        if (!current.empty() &&
            text::codePointCount(Supertonic3UnicodeProcessor::preprocess(candidate, lang)) > maxScalars) {
            out.push_back(current);
            current = g;
        } else {
            current = candidate;
        }
    }
    if (!current.empty()) out.push_back(current);
}

}  // namespace

namespace Supertonic3TextChunker {

std::vector<std::string> chunk(const std::string& input, int maxLen) {
    std::vector<std::string> chunks;
    const std::string text = text::trim(input);
    if (text.empty()) return chunks;
    for (const auto& raw : splitParagraphs(text)) {
        const std::string paragraph = text::trim(raw);
        if (paragraph.empty()) continue;
        if (length(paragraph) <= std::size_t(std::max(maxLen, 0))) chunks.push_back(paragraph);
        else packSentences(paragraph, maxLen, chunks);
    }
    return chunks;
}

std::vector<std::string> fitProcessedLength(const std::string& chunk, const std::string& lang, std::size_t maxScalars) {
    auto fits = [&](const std::string& s) {
        return text::codePointCount(Supertonic3UnicodeProcessor::preprocess(s, lang)) <= maxScalars;
    };
    if (fits(chunk)) return {chunk};
    std::vector<std::string> out;
    std::string current;
    for (const auto& word : whitespaceWords(chunk)) {
        const std::string candidate = current.empty() ? word : current + " " + word;
        if (fits(candidate)) {
            current = candidate;
            continue;
        }
        if (!current.empty()) out.push_back(current);
        current.clear();
        if (fits(word)) {
            current = word;
        } else {
            fitByCharacters(word, lang, maxScalars, out);
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

}  // namespace Supertonic3TextChunker

std::string Supertonic3UnicodeProcessor::preprocess(const std::string& input, const std::string& lang) {
    std::u32string scalars = text::toUtf32(text::nfkd(input));
    std::erase_if(scalars, inEmojiRange);
    std::string s = text::fromUtf32(scalars);
    for (const auto& [from, to] : symbolReplacements()) s = replaceAll(std::move(s), from, to);
    for (const auto& symbol : decorativeSymbols()) s = replaceAll(std::move(s), symbol, "");
    for (const auto& [from, to] : expressionReplacements()) s = replaceAll(std::move(s), from, to);
    for (const auto& repair : spacingRepairs()) s = replaceAll(std::move(s), repair, repair.substr(1));
    for (const auto& [from, to] : collapsePairs())
        while (s.find(from) != std::string::npos) s = replaceAll(std::move(s), from, to);
    if (const auto* r = whitespaceRun()) s = r->replaceAll(s, " ");
    s = text::trim(s);
    if (const auto* r = closingPunctuation(); !s.empty() && r && !r->contains(s)) s += ".";
    return "<" + lang + ">" + s + "</" + lang + ">";
}

Supertonic3UnicodeProcessor::Encoded Supertonic3UnicodeProcessor::encode(const std::vector<std::string>& texts,
                                                                         const std::vector<std::string>& languages) const {
    constexpr std::size_t fixed = Supertonic3Constants::textTFixed;
    Encoded out;
    std::vector<std::int64_t> lengths;
    for (std::size_t i = 0; i < texts.size() && i < languages.size(); ++i) {
        if (!isAvailable(languages[i])) throw Supertonic3Error::unsupportedLanguage(languages[i]);
        const std::u32string scalars = text::toUtf32(preprocess(texts[i], languages[i]));
        const std::size_t n = std::min(scalars.size(), fixed);
        std::vector<std::int64_t> ids(fixed, 0);
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t v = scalars[j];
            ids[j] = v < indexer_.size() ? indexer_[v] : -1;
        }
        out.ids.push_back(std::move(ids));
        lengths.push_back(std::int64_t(n));
    }
    out.mask = mask(lengths, std::int64_t(fixed));
    return out;
}

std::vector<std::int64_t> Supertonic3UnicodeProcessor::readIndexer(const std::filesystem::path& file) {
    const auto fail = [&](const std::string& what) {
        return Supertonic3Error::unicodeIndexerLoadFailed(file.filename().string() + " " + what);
    };
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(readFile(file));
    } catch (const std::exception& e) {
        throw fail(std::string("cannot be read: ") + e.what());
    }
    if (!j.is_array()) throw fail("expected an array of integers, found " + std::string(j.type_name()));
    // An empty table would turn every character into the unknown id.
    if (j.empty()) throw fail("holds no ids");
    std::vector<std::int64_t> out;
    out.reserve(j.size());
    for (const auto& v : j) {
        if (!v.is_number_integer() ||
            (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())))
            throw fail("expected an array of 64-bit integers, found " +
                       std::string(v.is_number_integer() ? "a larger integer" : v.type_name()));
        out.push_back(v.get<std::int64_t>());
    }
    return out;
}

std::vector<std::vector<std::vector<float>>> Supertonic3UnicodeProcessor::mask(const std::vector<std::int64_t>& lengths,
                                                                               std::int64_t maxLen) {
    std::vector<std::vector<std::vector<float>>> out;
    const std::size_t width = std::size_t(std::max<std::int64_t>(maxLen, 0));
    for (auto length : lengths) {
        std::vector<float> row(width, 0.0f);
        const std::size_t ones = std::size_t(std::clamp<std::int64_t>(length, 0, std::int64_t(width)));
        std::fill(row.begin(), row.begin() + std::ptrdiff_t(ones), 1.0f);
        out.push_back({std::move(row)});
    }
    return out;
}

}  // namespace zov::speech
