#include "speech/tts/pockettts/synthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "platform/text/text.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech::PocketTtsSynthesizer {

namespace {

using Graphemes = std::vector<std::string>;
namespace txt = zov::text;

const AppLogger& synthesizerLogger() {
    static const AppLogger log("PocketTtsSynthesizer");
    return log;
}

char32_t first(const std::string& g) { return txt::firstCodePoint(g).value_or(0); }
bool isBlank(const std::string& g) {
    const char32_t c = first(g);
    return c == U'\t' || txt::category(c) == txt::Category::SpaceSeparator;
}
bool isWhitespaceChar(const std::string& g) { return !g.empty() && txt::isWhitespace(first(g)); }
bool isNumberChar(const std::string& g) { return !g.empty() && txt::isNumber(first(g)); }
bool isOneOf(const std::string& g, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), g) != set.end();
}
bool isTerminal(const std::string& g) { return isOneOf(g, {".", "!", "?"}); }

std::string join(const Graphemes& g, std::size_t begin, std::size_t end) {
    std::string out;
    for (std::size_t i = begin; i < end; ++i) out += g[i];
    return out;
}

std::string trimBlanks(std::string_view s) {
    const Graphemes g = txt::graphemes(s);
    std::size_t b = 0, e = g.size();
    while (b < e && isBlank(g[b])) ++b;
    while (e > b && isBlank(g[e - 1])) --e;
    return join(g, b, e);
}

std::vector<std::string> splitOnSpace(std::string_view s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= s.size()) {
        const std::size_t at = std::min(s.find(' ', start), s.size());
        if (at > start) out.emplace_back(s.substr(start, at - start));
        start = at + 1;
    }
    return out;
}

std::string joinWords(const std::vector<std::string>& words, std::size_t begin, std::size_t end) {
    std::string out;
    for (std::size_t i = begin; i < end; ++i) {
        if (i > begin) out += ' ';
        out += words[i];
    }
    return out;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// The budget every candidate piece is measured against.
struct Budget {
    const SentencePieceTokenizer& tokenizer;
    std::int64_t maxTokens;
    std::optional<std::int64_t> voiceCachePosition;
    PocketTtsLanguage language;
    std::int64_t cacheLen;

    std::int64_t tokenCount(const std::string& s) const {
        return s.empty() ? 0 : static_cast<std::int64_t>(tokenizer.encode(s).size());
    }
    bool normalizedFits(const std::string& normalized) const {
        const std::int64_t t = tokenCount(normalized);
        if (t > maxTokens) return false;
        return !voiceCachePosition || *voiceCachePosition + t + estimateRequiredCacheFrames(normalized) <= cacheLen;
    }
    bool fits(const std::string& piece, bool mid = false) const {
        return normalizedFits(normalizeText(piece, mid, language).text);
    }
};

std::vector<std::string> splitWords(const std::string& text, const Budget& budget);

}  // namespace

bool isAbbreviation(std::string_view lowerWord, PocketTtsLanguage language) {
    static const std::unordered_set<std::string_view> english = {
        "dr",  "mr",  "mrs", "ms",  "prof", "sr",  "jr",  "st",  "vs",     "etc", "inc", "ltd",
        "co",  "corp", "dept", "univ", "govt", "approx", "avg", "est", "gen", "gov", "hon", "sgt",
        "cpl", "pvt", "capt", "lt",  "col", "maj", "cmdr", "adm", "rev", "sen", "rep"};
    static const std::unordered_set<std::string_view> french = {
        "m",  "mm",  "mme", "mmes", "mlle", "mlles", "mtre", "mtres", "dr", "drs", "pr",  "prs", "me",
        "mes", "st", "ste", "sts",  "stes", "etc",  "cf",   "ibid",  "op", "cit", "ndlr", "nb", "p",
        "pp", "vol", "chap", "tome", "fig", "av",   "bd",   "bld",   "rte", "no", "nos"};
    return (language == PocketTtsLanguage::french24L ? french : english).count(lowerWord) > 0;
}

std::string cleanText(std::string_view text, PocketTtsLanguage language) {
    std::string s = txt::trim(text);
    replaceAll(s, "\u2018", "'");
    replaceAll(s, "\u2019", "'");
    replaceAll(s, "\u201C", "\"");
    replaceAll(s, "\u201D", "\"");
    if (language == PocketTtsLanguage::french24L) {
        replaceAll(s, "\u00AB", "\"");
        replaceAll(s, "\u00BB", "\"");
        replaceAll(s, "\u00A0", " ");
        replaceAll(s, "\u202F", " ");
    }
    std::u32string out;
    bool inRun = false;
    for (char32_t c : txt::toUtf32(s)) {
        if (txt::isWhitespace(c)) {
            if (!inRun) out += U' ';
            inRun = true;
        } else {
            out += c;
            inRun = false;
        }
    }
    return txt::fromUtf32(out);
}

NormalizedText normalizeText(std::string_view text, bool isMidSentence, PocketTtsLanguage language) {
    std::string s = cleanText(text, language);
    if (!isMidSentence) {
        Graphemes g = txt::graphemes(s);
        while (!g.empty() && isOneOf(g.back(), {",", ";", ":", "\u2014", "\u2013", "-"})) g.pop_back();
        g = txt::graphemes(trimBlanks(join(g, 0, g.size())));
        if (!g.empty() && txt::isLetter(first(g.front()))) g.front() = txt::toUpper(g.front());
        if (!g.empty() && !isTerminal(g.back())) g.emplace_back(".");
        s = join(g, 0, g.size());
    }
    const std::size_t words = splitOnSpace(s).size();
    if (!isMidSentence && words < static_cast<std::size_t>(PocketTtsConstants::shortTextWordThreshold))
        return {"        " + s, PocketTtsConstants::shortTextPadFrames};
    return {s, PocketTtsConstants::longTextExtraFrames};
}

std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language) {
    const Graphemes g = txt::graphemes(text);
    std::vector<std::string> out;
    std::string current;
    auto split = [&] {
        std::string t = trimBlanks(current);
        if (!t.empty()) out.push_back(std::move(t));
        current.clear();
    };
    for (std::size_t i = 0; i < g.size(); ++i) {
        const std::string& c = g[i];
        current += c;
        if (!isTerminal(c)) continue;
        const bool hasNext = i + 1 < g.size();
        if (hasNext && isTerminal(g[i + 1])) continue;
        if (c != ".") {
            split();
            continue;
        }
        std::string rest = trimBlanks(current);
        rest.pop_back();  // the dot
        const auto pieces = splitOnSpace(rest);
        const std::string word = pieces.empty() ? rest : pieces.back();
        if (isAbbreviation(txt::toLower(word), language)) continue;
        const Graphemes wg = txt::graphemes(word);
        if (wg.size() == 1 && txt::isUppercase(first(wg[0]))) continue;
        if (hasNext && isNumberChar(g[i + 1])) continue;
        split();
    }
    split();
    return out;
}

std::vector<ClausePart> clauseParts(std::string_view sentence) {
    const Graphemes g = txt::graphemes(sentence);
    std::vector<ClausePart> out;
    std::string current;
    bool pendingSpace = false;
    std::vector<bool> brackets;
    auto flush = [&] {
        std::string trimmed = trimBlanks(current);
        if (!trimmed.empty()) {
            const Graphemes cg = txt::graphemes(current);
            out.push_back({std::move(trimmed), pendingSpace || isWhitespaceChar(cg.front())});
            pendingSpace = isWhitespaceChar(cg.back());
        } else {
            pendingSpace = pendingSpace || !current.empty();
        }
        current.clear();
    };
    for (std::size_t i = 0; i < g.size(); ++i) {
        const std::string& c = g[i];
        const bool prevIsSpace = i > 0 && g[i - 1] == " ";
        const bool hasNext = i + 1 < g.size();
        const bool nextIsSpace = hasNext && g[i + 1] == " ";
        if (isOneOf(c, {"(", "["})) {
            brackets.push_back(prevIsSpace);
            if (prevIsSpace) flush();
        }
        current += c;
        bool ends = false;
        if (isOneOf(c, {"\u2013", "-"})) {
            ends = prevIsSpace && nextIsSpace;
        } else if (isOneOf(c, {")", "]"})) {
            if (!brackets.empty()) {
                const bool spacedOpen = brackets.back();
                brackets.pop_back();
                ends = spacedOpen && nextIsSpace;
            }
        } else if (c == "\u2026") {
            ends = nextIsSpace;
        } else {
            ends = isOneOf(c, {",", ";", ":", "\u2014"});
        }
        if (!ends) continue;
        // Thousands separators stay inside their number.
        if (c == "," && i > 0 && hasNext && isNumberChar(g[i - 1]) && isNumberChar(g[i + 1])) continue;
        flush();
    }
    flush();
    return out;
}

namespace {

std::vector<std::string> splitWords(const std::string& text, const Budget& budget) {
    const std::vector<std::string> words = splitOnSpace(text);
    const std::size_t n = words.size();
    if (n < 2) return {text};
    auto fits = [&](std::size_t a, std::size_t b) { return budget.fits(joinWords(words, a, b)); };

    // Backward greedy pass only tells how many pieces are needed.
    std::vector<std::size_t> ends = {n};
    for (std::size_t e = n; e > 0;) {
        std::size_t start = e - 1;
        if (e == 1) {
            start = 0;
        } else {
            for (std::size_t s = e - 1; s-- > 0;) {
                if (!fits(s, e)) break;
                start = s;
            }
        }
        ends.push_back(start);
        e = start;
    }
    const std::size_t pieces = ends.size() - 1;
    if (pieces == 1) return {text};

    std::vector<std::int64_t> cum(n + 1, 0);
    for (std::size_t k = 0; k < n; ++k) cum[k + 1] = cum[k] + budget.tokenCount(words[k]);

    // Balanced boundaries: each near an equal share of the remaining tokens.
    std::vector<std::size_t> bounds;
    std::size_t prev = 0;
    for (std::size_t j = 0; j + 1 < pieces; ++j) {
        const std::size_t lo = std::max(ends[pieces - 1 - j], prev + 1);
        const std::size_t hi = n - pieces + 1 + j;
        std::size_t candidate = lo;
        if (lo < hi) {
            const double target = static_cast<double>(cum[n] - cum[prev]) / static_cast<double>(pieces - j);
            auto miss = [&](std::size_t b) { return std::fabs(static_cast<double>(cum[b] - cum[prev]) - target); };
            while (candidate < hi && miss(candidate + 1) < miss(candidate)) ++candidate;
        }
        while (candidate > lo && !fits(prev, candidate)) --candidate;
        bounds.push_back(candidate);
        prev = candidate;
    }
    bounds.push_back(n);

    bool balancedFits = true;
    for (std::size_t k = 0, a = 0; k < bounds.size(); a = bounds[k++])
        if (bounds[k] - a > 1 && !fits(a, bounds[k])) balancedFits = false;
    if (!balancedFits) {
        bounds.clear();
        for (std::size_t start = 0; start < n;) {
            std::size_t end = start + 1;
            while (end < n && fits(start, end + 1)) ++end;
            bounds.push_back(end);
            start = end;
        }
    }

    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (std::size_t k = 0, a = 0; k < bounds.size(); a = bounds[k++]) ranges.emplace_back(a, bounds[k]);
    // A lone last word borrows the previous piece's last word when both still fit.
    if (ranges.size() >= 2) {
        auto& last = ranges.back();
        auto& before = ranges[ranges.size() - 2];
        if (last.second - last.first == 1 && before.second - before.first >= 2 &&
            fits(before.first, before.second - 1) && fits(last.first - 1, last.second)) {
            --before.second;
            --last.first;
        }
    }
    std::vector<std::string> out;
    for (const auto& [a, b] : ranges) out.push_back(joinWords(words, a, b));
    return out;
}

}  // namespace

std::vector<std::string> splitAtWordBoundaries(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                               std::int64_t maxTokens, std::optional<std::int64_t> voiceCachePosition,
                                               PocketTtsLanguage language, std::int64_t cacheLen) {
    return splitWords(std::string(text), Budget{tokenizer, maxTokens, voiceCachePosition, language, cacheLen});
}

std::vector<std::string> splitOversizedSentence(std::string_view sentence, const SentencePieceTokenizer& tokenizer,
                                                std::int64_t maxTokens, std::optional<std::int64_t> voiceCachePosition,
                                                PocketTtsLanguage language, std::int64_t cacheLen) {
    const Budget budget{tokenizer, maxTokens, voiceCachePosition, language, cacheLen};
    std::vector<std::string> out;
    std::string current;
    for (const auto& part : clauseParts(sentence)) {
        std::string candidate = current.empty() ? part.text : current + (part.spaced ? " " : "") + part.text;
        if (budget.fits(candidate)) {
            current = std::move(candidate);
            continue;
        }
        if (!current.empty()) out.push_back(current);
        if (budget.fits(part.text)) {
            current = part.text;
        } else {
            for (auto& piece : splitWords(part.text, budget)) out.push_back(std::move(piece));
            current.clear();
        }
    }
    if (!current.empty()) out.push_back(current);
    if (out.empty()) out.emplace_back(sentence);
    return out;
}

std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                             std::int64_t maxTokens, std::optional<std::int64_t> preferredMaxTokens,
                                             std::optional<std::int64_t> voiceCachePosition,
                                             PocketTtsLanguage language, std::int64_t cacheLen) {
    const Budget budget{tokenizer, maxTokens, voiceCachePosition, language, cacheLen};
    const std::string cleaned = cleanText(text, language);
    const std::int64_t preferred = preferredMaxTokens ? std::min(maxTokens, *preferredMaxTokens) : maxTokens;
    if (budget.tokenCount(cleaned) <= preferred && budget.fits(cleaned)) return {{cleaned, false}};

    std::vector<TextChunk> chunks;
    for (const auto& sentence : splitSentences(cleaned, language)) {
        if (budget.fits(sentence)) {
            chunks.push_back({sentence, false});
            continue;
        }
        bool firstPiece = true;
        for (auto& piece : splitOversizedSentence(sentence, tokenizer, maxTokens, voiceCachePosition, language,
                                                  cacheLen)) {
            chunks.push_back({std::move(piece), !firstPiece});
            firstPiece = false;
        }
    }
    if (chunks.empty()) return {{cleaned, false}};

    std::vector<TextChunk> out;
    TextChunk current = chunks.front();
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        const TextChunk& next = chunks[i];
        if (next.isMidSentence != current.isMidSentence) {
            out.push_back(std::move(current));
            current = next;
            continue;
        }
        std::string merged = current.text + " " + next.text;
        if (budget.tokenCount(merged) > preferred ||
            !budget.normalizedFits(normalizeText(merged, current.isMidSentence, language).text)) {
            out.push_back(std::move(current));
            current = next;
            continue;
        }
        current.text = std::move(merged);
    }
    out.push_back(std::move(current));
    return out;
}

std::int64_t effectiveMaxTokensPerChunk(std::int64_t requested, std::int64_t voiceCachePosition,
                                        std::int64_t cacheLen) {
    if (requested < 1) throw PocketTTSError::processingFailed("PocketTTS maxTokensPerChunk must be greater than zero");
    if (voiceCachePosition < 0)
        throw PocketTTSError::processingFailed("PocketTTS voice cache position cannot be negative");
    // Compared before subtracting so huge positions cannot wrap.
    if (voiceCachePosition >= cacheLen - 1)
        throw PocketTTSError::processingFailed("PocketTTS voice conditioning uses " + std::to_string(voiceCachePosition) +
                                               " of " + std::to_string(cacheLen) +
                                               " cache positions, leaving too little room for generation");
    return std::min(requested, cacheLen - voiceCachePosition - 1);
}

std::int64_t voiceCachePosition(const PocketTtsVoiceData& voice) {
    if (!voice.cacheSnapshot) return voice.promptLength <= 0 ? 0 : voice.promptLength + 1;
    const auto& layers = voice.cacheSnapshot->layers;
    if (layers.empty()) return voice.cacheSnapshot->cacheSeqLen;
    std::int64_t best = std::numeric_limits<std::int64_t>::min();
    for (const auto& l : layers) best = std::max(best, l.offset);
    return best;
}

std::int64_t estimateRequiredCacheFrames(std::string_view text) {
    std::int64_t words = 0;
    bool inWord = false;
    for (char32_t c : txt::toUtf32(text)) {
        const bool ws = txt::isWhitespace(c);
        if (!ws && !inWord) ++words;
        inWord = !ws;
    }
    const double frames = std::ceil((static_cast<double>(words) * 0.5 + 2.0) * 12.5);
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(frames));
}

std::vector<std::vector<float>> embedTokens(const std::vector<std::int64_t>& ids,
                                            const PocketTtsConstantsBundle& constants) {
    std::vector<std::vector<float>> out;
    if (ids.empty()) return out;
    constexpr std::size_t dim = PocketTtsConstants::embeddingDim;
    const auto rows = static_cast<std::int64_t>(constants.textEmbedTable.size() / dim);
    if (rows == 0) throw PocketTTSError::processingFailed("PocketTTS text embedding table is empty");
    out.reserve(ids.size());
    for (std::int64_t id : ids) {
        if (id < 0 || id >= rows) {
            synthesizerLogger().warning("Token ID " + std::to_string(id) + " out of range [0, " + std::to_string(rows) +
                             "), clamping");
            id = std::clamp<std::int64_t>(id, 0, rows - 1);
        }
        const float* row = constants.textEmbedTable.data() + static_cast<std::size_t>(id) * dim;
        out.emplace_back(row, row + dim);
    }
    return out;
}

namespace {
platform::coreml::MLMultiArray floatArray(const platform::coreml::Shape& shape, const std::vector<float>& values,
                                          const char* what) {
    constexpr std::size_t n = PocketTtsConstants::latentDim;
    if (values.size() < n)
        throw PocketTTSError::processingFailed(std::string(what) + " needs " + std::to_string(n) + " values, got " +
                                               std::to_string(values.size()));
    platform::coreml::MLMultiArray array(shape, platform::coreml::MLMultiArrayDataType::float32);
    std::memcpy(array.data<float>(), values.data(), n * sizeof(float));
    return array;
}
}  // namespace

platform::coreml::MLMultiArray createSequenceFromLatent(const std::vector<float>& latent) {
    return floatArray({1, 1, PocketTtsConstants::latentDim}, latent, "latent frame");
}

platform::coreml::MLMultiArray createNaNSequence() {
    std::vector<float> nan(PocketTtsConstants::latentDim);
    const std::uint32_t bits = 0x7FC00000u;
    for (float& f : nan) std::memcpy(&f, &bits, sizeof f);
    return createSequenceFromLatent(nan);
}

platform::coreml::MLMultiArray createBosEmbedding(const std::vector<float>& bos) {
    return floatArray({PocketTtsConstants::latentDim}, bos, "BOS embedding");
}

std::int64_t estimateMaxFrames(std::string_view text) {
    const auto words = static_cast<double>(splitOnSpace(text).size());
    return static_cast<std::int64_t>((words + 2.0) * 12.5);
}

}  // namespace zov::speech::PocketTtsSynthesizer
