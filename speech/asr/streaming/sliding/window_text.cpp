#include "speech/asr/streaming/sliding/window_text.hpp"

#include "platform/text/text.hpp"

namespace zov::speech::sliding {

namespace {

bool isPunctuationOrSymbol(std::string_view cluster) {
    auto cp = text::firstCodePoint(cluster);
    return cp && (text::isPunctuation(*cp) || text::isSymbol(*cp));
}

bool isPunctuationSymbolOrSpace(std::string_view cluster) {
    auto cp = text::firstCodePoint(cluster);
    return cp && (text::isPunctuation(*cp) || text::isSymbol(*cp) || text::isWhitespace(*cp));
}

std::string trimClusters(const std::string& s, bool (*drop)(std::string_view)) {
    const auto ranges = text::graphemeRanges(s);
    size_t first = 0, last = ranges.size();
    while (first < last && drop(std::string_view(s).substr(ranges[first].first, ranges[first].second - ranges[first].first)))
        ++first;
    while (last > first &&
           drop(std::string_view(s).substr(ranges[last - 1].first, ranges[last - 1].second - ranges[last - 1].first)))
        --last;
    if (first == last) return {};
    return s.substr(ranges[first].first, ranges[last - 1].second - ranges[first].first);
}

std::string lastWord(const std::string& s) {
    const size_t end = s.find_last_not_of(' ');
    if (end == std::string::npos) return {};
    const size_t space = s.find_last_of(' ', end);
    const size_t begin = space == std::string::npos ? 0 : space + 1;
    return s.substr(begin, end + 1 - begin);
}

// (fragment, rest): leading spaces skipped, the fragment up to the next space,
// the rest after it with its leading spaces skipped.
std::pair<std::string, std::string> split(const std::string& s) {
    size_t start = s.find_first_not_of(' ');
    if (start == std::string::npos) return {{}, {}};
    size_t end = s.find(' ', start);
    if (end == std::string::npos) return {s.substr(start), {}};
    size_t rest = s.find_first_not_of(' ', end);
    return {s.substr(start, end - start), rest == std::string::npos ? std::string() : s.substr(rest)};
}

}  // namespace

std::vector<int> applyGlobalFrameOffset(std::vector<int> frames, std::int64_t windowStartSample) {
    const std::int64_t offset = windowStartSample / 1280;
    if (frames.empty() || offset == 0) return frames;
    for (auto& f : frames) f = static_cast<int>(f + offset);
    return frames;
}

std::string appendingVolatile(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + " " + b;
}

std::pair<std::string, std::string> joiningMidWordStart(const std::string& previous, const std::string& windowText,
                                                        const std::string& rawWindowText,
                                                        const std::string& previousRawWord) {
    auto [fragment, rest] = split(windowText);
    if (fragment.empty()) return {previous, windowText};
    if (split(rawWindowText).first != fragment) return {previous, windowText};
    const auto ranges = text::graphemeRanges(fragment);
    size_t lettersEnd = 0;
    for (const auto& [b, e] : ranges) {
        if (isPunctuationOrSymbol(std::string_view(fragment).substr(b, e - b))) break;
        lettersEnd = e;
    }
    if (lettersEnd > 0) {
        auto normalise = [](const std::string& w) { return trimClusters(text::toLower(w), isPunctuationOrSymbol); };
        if (normalise(lastWord(previous)) != normalise(previousRawWord)) fragment = fragment.substr(lettersEnd);
    }
    return {previous + fragment, rest};
}

std::optional<std::string> renderedLastWord(const std::string& rawText, const std::string& renderedText,
                                            const std::vector<RescoringResult>& replacements) {
    const std::string rawLast = lastWord(rawText);
    if (rawLast.empty()) return std::nullopt;
    auto normalise = [](const std::string& w) { return trimClusters(text::toLower(w), isPunctuationSymbolOrSpace); };
    const std::string wanted = normalise(rawLast);
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
        if (!it->shouldReplace || normalise(it->originalWord) != wanted) continue;
        if (it->replacementWord && !it->replacementWord->empty()) return *it->replacementWord;
        break;
    }
    std::string renderedLast = lastWord(renderedText);
    if (renderedLast.empty()) return std::nullopt;
    return renderedLast;
}

}  // namespace zov::speech::sliding
