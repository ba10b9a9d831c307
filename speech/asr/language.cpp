#include "speech/asr/language.hpp"

#include <cmath>

#include "platform/text/text.hpp"

namespace zov::speech {

namespace {

struct Row {
    const char* code;
    Script script;
};

const Row kRows[] = {
    {"en", Script::latin},    {"es", Script::latin},    {"fr", Script::latin},    {"de", Script::latin},
    {"it", Script::latin},    {"pt", Script::latin},    {"ro", Script::latin},    {"nl", Script::latin},
    {"da", Script::latin},    {"sv", Script::latin},    {"fi", Script::latin},    {"hu", Script::latin},
    {"et", Script::latin},    {"lv", Script::latin},    {"lt", Script::latin},    {"mt", Script::latin},
    {"pl", Script::latin},    {"cs", Script::latin},    {"sk", Script::latin},    {"sl", Script::latin},
    {"hr", Script::latin},    {"bs", Script::latin},    {"ru", Script::cyrillic}, {"uk", Script::cyrillic},
    {"be", Script::cyrillic}, {"bg", Script::cyrillic}, {"sr", Script::cyrillic}, {"el", Script::greek},
};

bool inScript(char32_t c, Script script) {
    switch (script) {
        case Script::latin:
            return (c >= 0x20 && c <= 0x7F) || (c >= 0xA0 && c <= 0x24F) || (c >= 0x300 && c <= 0x36F) ||
                   (c >= 0x1E00 && c <= 0x1EFF);
        case Script::cyrillic:
            return (c >= 0x20 && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7F) ||
                   (c >= 0x400 && c <= 0x4FF);
        case Script::greek:
            return (c >= 0x20 && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7F) ||
                   (c >= 0x300 && c <= 0x3FF) || (c >= 0x1F00 && c <= 0x1FFF);
    }
    return false;
}

}  // namespace

std::optional<Language> Language::fromRawValue(std::string_view code) {
    for (int i = 0; i <= greek; ++i)
        if (code == kRows[i].code) return Language(static_cast<Case>(i));
    return std::nullopt;
}

const std::vector<Language>& Language::allCases() {
    static const std::vector<Language> all = [] {
        std::vector<Language> v;
        for (int i = 0; i <= greek; ++i) v.push_back(Language(static_cast<Case>(i)));
        return v;
    }();
    return all;
}

const std::string& Language::rawValue() const {
    static const std::vector<std::string> codes = [] {
        std::vector<std::string> v;
        for (const auto& r : kRows) v.emplace_back(r.code);
        return v;
    }();
    return codes[static_cast<size_t>(case_)];
}

Script Language::script() const { return kRows[static_cast<size_t>(case_)].script; }

std::string removingWordBoundaryMarkers(std::string_view piece) {
    static const std::string marker = ASRConstants::sentencePieceWordBoundary;
    std::string out;
    out.reserve(piece.size());
    for (size_t i = 0; i < piece.size();) {
        if (piece.compare(i, marker.size(), marker) == 0) {
            i += marker.size();
        } else {
            out += piece[i++];
        }
    }
    return out;
}

namespace TokenLanguageFilter {

bool matches(std::string_view text, Script script) {
    for (char32_t c : zov::text::toUtf32(text))
        if (!inScript(c, script)) return false;
    return true;
}

std::optional<TopKCandidate> filterTopK(const std::vector<int>& topKIds, const std::vector<float>& topKLogits,
                                        const Vocabulary& vocabulary, Script preferredScript) {
    const size_t n = std::min(topKIds.size(), topKLogits.size());
    if (n == 0) return std::nullopt;
    std::optional<size_t> best;
    for (size_t j = 0; j < n; ++j) {
        if (vocabulary.empty()) continue;
        auto it = vocabulary.find(topKIds[j]);
        if (it == vocabulary.end()) continue;
        std::string rest = removingWordBoundaryMarkers(it->second);
        if (!rest.empty() && !matches(rest, preferredScript)) continue;
        if (!best || topKLogits[j] > topKLogits[*best]) best = j;
    }
    if (!best) return std::nullopt;
    float m = topKLogits[0];
    for (size_t j = 1; j < n; ++j) m = std::max(m, topKLogits[j]);
    if (!std::isfinite(m)) return TopKCandidate{topKIds[*best], 0};
    float s = 0;
    for (size_t j = 0; j < n; ++j) s += std::exp(topKLogits[j] - m);
    if (!(s > 0)) return TopKCandidate{topKIds[*best], 0};
    float p = std::exp(topKLogits[*best] - m) / s;
    if (std::isnan(p) || p < 0) p = 0;
    if (p > 1) p = 1;
    return TopKCandidate{topKIds[*best], p};
}

}  // namespace TokenLanguageFilter

}  // namespace zov::speech
