#include "computer/dictation/stretch_text.hpp"

#include "computer/insert/dictation_insert.hpp"
#include "platform/text/text.hpp"

#include <algorithm>

namespace zov::computer::stretch_text {

std::int64_t characters(const std::string& text) { return static_cast<std::int64_t>(text::graphemes(text).size()); }
std::int64_t utf16Units(const std::string& text) { return static_cast<std::int64_t>(text::toUtf16(text).size()); }

namespace {
bool isSpaceOrTab(const std::string& g) { return g == " " || g == "\t"; }
}  // namespace

std::string trimSpacesAndTabs(const std::string& text) {
    auto g = text::graphemes(text);
    std::size_t a = 0, b = g.size();
    while (a < b && isSpaceOrTab(g[a])) ++a;
    while (b > a && isSpaceOrTab(g[b - 1])) --b;
    std::string out;
    for (std::size_t i = a; i < b; ++i) out += g[i];
    return out;
}

bool isWhite(const std::string& grapheme) { return !grapheme.empty() && text::trim(grapheme).empty(); }

std::string leadingWhite(const std::string& text) {
    std::string lead;
    for (const auto& g : text::graphemes(text)) {
        if (!isWhite(g)) break;
        lead += g;
    }
    return lead;
}

bool hasWords(const std::string& s) {
    for (char32_t c : text::toUtf32(s))
        if (c != U'\t' && text::category(c) != text::Category::SpaceSeparator) return true;
    return false;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (const auto& g : text::graphemes(text)) {
        if (isWhite(g)) {
            if (!word.empty()) out.push_back(std::move(word));
            word.clear();
        } else {
            word += g;
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ' ';
        out += parts[i];
    }
    return out;
}

bool startsWithFirstWord(const std::string& screen, const std::string& heard) {
    const auto first = words(heard);
    if (first.empty()) return true;
    const auto g = text::graphemes(text::foldCase(DictationInsert::plainForm(screen)));
    const auto w = text::graphemes(text::foldCase(DictationInsert::plainForm(first.front())));
    std::size_t i = 0;
    while (i < g.size() && isWhite(g[i])) ++i;
    if (g.size() - i < w.size() || !std::equal(w.begin(), w.end(), g.begin() + static_cast<std::ptrdiff_t>(i)))
        return false;
    // A whole word: "I" is not the start of "id".
    const std::size_t after = i + w.size();
    if (after == g.size()) return true;
    const auto next = text::toUtf32(g[after]);
    return next.empty() || !text::isAlphanumeric(next.front());
}

}  // namespace zov::computer::stretch_text
