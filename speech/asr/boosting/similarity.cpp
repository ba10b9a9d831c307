#include "speech/asr/boosting/similarity.hpp"

#include <set>

#include "platform/text/text.hpp"

namespace zov::speech {

namespace StringUtils {

std::vector<std::string> characters(std::string_view s) {
    bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::vector<std::string> out;
    if (ascii) {
        out.reserve(s.size());
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
                out.emplace_back("\r\n");
                ++i;
            } else {
                out.emplace_back(1, s[i]);
            }
        }
        return out;
    }
    for (auto& g : text::graphemes(s)) out.push_back(text::nfc(g));
    return out;
}

std::size_t characterCount(std::string_view s) {
    bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::size_t n = s.size();
        for (std::size_t i = 0; i + 1 < s.size(); ++i)
            if (s[i] == '\r' && s[i + 1] == '\n') --n;
        return n;
    }
    return text::graphemeCount(s);
}

int levenshteinDistance(std::string_view a, std::string_view b) {
    return levenshteinDistance(characters(a), characters(b));
}

}  // namespace StringUtils

namespace VocabularySimilarity {

namespace {

// Full Unicode lower-casing; plain ASCII (the common case in a hot loop)
// lower-cases the same way without the round trip through ICU.
std::string lowered(std::string_view s) {
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return text::toLower(s);
}

}  // namespace

float stringSimilarity(std::string_view a, std::string_view b) {
    auto ca = StringUtils::characters(lowered(a));
    auto cb = StringUtils::characters(lowered(b));
    std::size_t L = std::max(ca.size(), cb.size());
    if (L == 0) return 1.0f;
    int d = StringUtils::levenshteinDistance(ca, cb);
    return 1.0f - static_cast<float>(d) / static_cast<float>(L);
}

std::string normalizeForSimilarity(std::string_view s) {
    std::u32string scalars = text::toUtf32(lowered(s));
    std::u32string out;
    bool afterSeparator = true;
    for (char32_t c : scalars) {
        if (text::isLetter(c) || text::isMark(c) || text::isNumber(c) || c == U'\'' || c == U'-') {
            out.push_back(c);
            afterSeparator = false;
        } else if (c == U'\t' || c == U'\n' || c == U' ') {
            if (!afterSeparator && !out.empty()) out.push_back(U' ');
            afterSeparator = true;
        }
    }
    return text::trim(text::fromUtf32(out));
}

std::string foldedForm(std::string_view s) {
    std::u32string scalars = text::toUtf32(s);
    for (char32_t& c : scalars)
        if (c == U'\u2019') c = U'\'';
    return normalizeForSimilarity(text::fromUtf32(scalars));
}

std::vector<std::string> spaceSeparatedPieces(std::string_view s) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= s.size()) {
        auto sp = s.find(' ', pos);
        auto piece = s.substr(pos, sp == std::string_view::npos ? std::string_view::npos : sp - pos);
        if (!piece.empty()) out.emplace_back(piece);
        if (sp == std::string_view::npos) break;
        pos = sp + 1;
    }
    return out;
}

std::vector<NormalizedForm> normalizedForms(const std::string& canonicalTerm, const std::vector<std::string>& aliases) {
    std::vector<NormalizedForm> forms;
    std::set<std::string> seen;
    auto add = [&](const std::string& spelling, std::optional<std::string> alias) {
        auto n = normalizeForSimilarity(spelling);
        if (n.empty() || !seen.insert(n).second) return;
        int words = static_cast<int>(spaceSeparatedPieces(n).size());
        forms.push_back({n, words, std::move(alias)});
    };
    add(canonicalTerm, std::nullopt);
    for (const auto& a : aliases) add(a, a);
    return forms;
}

TermFormKey termFormKey(const CustomVocabularyTerm& term) {
    return {term.text, term.aliases.value_or(std::vector<std::string>{})};
}

NormalizedTermForms prepareNormalizedForms(const CustomVocabularyContext& vocabulary) {
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto& t : vocabulary.terms) {
        auto& g = groups[t.textLowercased];
        if (t.aliases) g.insert(g.end(), t.aliases->begin(), t.aliases->end());
    }
    NormalizedTermForms out;
    for (const auto& t : vocabulary.terms) {
        std::vector<std::string> aliases = groups[t.textLowercased];
        if (t.aliases) aliases.insert(aliases.end(), t.aliases->begin(), t.aliases->end());
        out[termFormKey(t)] = normalizedForms(t.text, aliases);
    }
    return out;
}

}  // namespace VocabularySimilarity

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) {
    std::vector<std::pair<const CustomVocabularyTerm*, std::string>> pairs;
    pairs.reserve(terms.size());
    for (const auto& t : terms) pairs.emplace_back(&t, t.textLowercased);
    nodes_.reserve(terms.size());
    root_ = build(std::move(pairs));
    termCount_ = terms.size();
}

int BKTree::build(std::vector<std::pair<const CustomVocabularyTerm*, std::string>> pairs) {
    if (pairs.empty()) return -1;
    int index = static_cast<int>(nodes_.size());
    nodes_.push_back({*pairs[0].first, pairs[0].second, StringUtils::characters(pairs[0].second), {}});
    std::map<int, std::vector<std::pair<const CustomVocabularyTerm*, std::string>>> groups;
    const auto nodeChars = nodes_[static_cast<std::size_t>(index)].chars;
    for (std::size_t i = 1; i < pairs.size(); ++i) {
        int d = StringUtils::levenshteinDistance(nodeChars, StringUtils::characters(pairs[i].second));
        groups[d].push_back(std::move(pairs[i]));
    }
    for (auto& [d, group] : groups) {
        int child = build(std::move(group));
        nodes_[static_cast<std::size_t>(index)].children[d] = child;
    }
    return index;
}

std::vector<BKTree::SearchResult> BKTree::search(std::string_view query, int maxDistance) const {
    std::vector<SearchResult> results;
    if (root_ < 0) return results;
    const auto q = StringUtils::characters(text::toLower(query));
    std::vector<int> stack{root_};
    while (!stack.empty()) {
        int i = stack.back();
        stack.pop_back();
        const Node& node = nodes_[static_cast<std::size_t>(i)];
        int d = StringUtils::levenshteinDistance(q, node.chars);
        if (d <= maxDistance) results.push_back({node.term, node.normalizedText, d});
        int lo = std::max(d - maxDistance, 0), hi = d + maxDistance;
        for (auto it = node.children.lower_bound(lo); it != node.children.end() && it->first <= hi; ++it)
            stack.push_back(it->second);
    }
    return results;
}

}  // namespace zov::speech
