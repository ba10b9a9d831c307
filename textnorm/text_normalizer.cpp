#include "textnorm/text_normalizer.hpp"

#include "lexiform.h"
#include "textnorm/common.hpp"

#include "platform/text/text.hpp"

#include <set>
#include <vector>

namespace zov::textnorm {

namespace {

const std::set<std::string, std::less<>>& ambiguousWords() {
    static const std::set<std::string, std::less<>> words{"period", "dash", "colon", "pipe",   "slash",
                                                          "dot",    "plus", "hash",  "percent"};
    return words;
}

// Copies an engine result and releases it; nullopt for NULL.
std::optional<std::string> take(char* s) {
    if (!s) return std::nullopt;
    std::string out(s);
    nemo_free_string(s);
    return out;
}

std::vector<std::string> splitSpaces(const std::string& text) {
    std::vector<std::string> words;
    for (auto& w : splitOn(text, " "))
        if (!w.empty()) words.push_back(std::move(w));
    return words;
}

bool isDeterminer(std::string_view w) {
    static const std::set<std::string, std::less<>> d{"the",   "a",     "an",    "this",  "that",    "these",
                                                      "those", "my",    "your",  "his",   "her",     "its",
                                                      "our",   "their", "each",  "every", "no",      "some",
                                                      "any",   "another", "which", "what", "whose", "one"};
    return d.count(w) > 0;
}

}  // namespace

std::optional<LexicalClass> ContextualLexicalTagger::lexicalClass(std::string_view text, std::size_t position) const {
    if (position >= text.size()) return std::nullopt;
    // Words around the position, by spaces; punctuation at word edges is ignored.
    auto clean = [](std::string_view w) {
        std::string s = lower(w);
        while (!s.empty() && std::string_view(".,;:!?\"')(").find(s.back()) != std::string_view::npos) s.pop_back();
        while (!s.empty() && std::string_view("\"'(").find(s.front()) != std::string_view::npos) s.erase(0, 1);
        return s;
    };
    std::size_t start = text.rfind(' ', position);
    start = start == std::string_view::npos ? 0 : start + 1;
    std::size_t end = text.find(' ', position);
    if (end == std::string_view::npos) end = text.size();
    std::string_view before = text.substr(0, start);
    std::string_view after = text.substr(end);
    auto prevWords = splitWs(before);
    auto nextWords = splitWs(after);
    if (!prevWords.empty() && isDeterminer(clean(prevWords.back()))) return LexicalClass::noun;
    if (!nextWords.empty() && clean(nextWords.front()) == "of") return LexicalClass::noun;
    return std::nullopt;
}

TextNormalizer::TextNormalizer(std::shared_ptr<const LexicalClassTagger> tagger) : tagger_(std::move(tagger)) {}

TextNormalizer& TextNormalizer::shared() {
    static TextNormalizer instance(std::make_shared<ContextualLexicalTagger>());
    return instance;
}

MaskResult TextNormalizer::maskAmbiguousWords(const std::string& text) const {
    MaskResult result{text, {}};
    auto words = splitSpaces(text);
    bool any = false;
    for (const auto& w : words) any |= ambiguousWords().count(lower(w)) > 0;
    if (!any || !tagger_) return result;

    // Placeholders come from the private-use area, skipping any code point the
    // text already holds so that restoring never touches the caller's own.
    std::u32string held = zov::text::toUtf32(text);
    auto inText = [&](char32_t c) { return held.find(c) != std::u32string::npos; };
    char32_t next = 0xE000;
    for (auto& w : words) {
        if (!ambiguousWords().count(lower(w))) continue;
        std::size_t at = text.find(w);
        if (at == std::string::npos) continue;
        auto cls = tagger_->lexicalClass(text, at);
        if (!cls || *cls == LexicalClass::other || words.size() < 2) continue;
        while (next < 0x110000 && ((next >= 0xD800 && next <= 0xDFFF) || inText(next))) ++next;
        if (next >= 0x110000) continue;
        std::string placeholder = zov::text::fromCodePoint(next);
        result.mapping[placeholder] = w;
        w = placeholder;
        ++next;
    }
    result.text = join(words, " ");
    return result;
}

std::string TextNormalizer::restore(std::string text, const std::map<std::string, std::string>& mapping) {
    for (const auto& [placeholder, word] : mapping) text = replaceAll(std::move(text), placeholder, word);
    return text;
}

std::optional<std::string> TextNormalizer::maskedSentence(const std::string& text, std::uint32_t maxSpanTokens) const {
    MaskResult masked = maskAmbiguousWords(text);
    auto out = maxSpanTokens == 0 ? take(nemo_normalize_sentence(masked.text.c_str()))
                                  : take(nemo_normalize_sentence_with_options(masked.text.c_str(), 0, maxSpanTokens, 0));
    if (!out) return std::nullopt;
    if (masked.mapping.empty()) return out;
    return restore(std::move(*out), masked.mapping);
}

std::string TextNormalizer::normalize(const std::string& text) const {
    return take(nemo_normalize(text.c_str())).value_or(text);
}

std::string TextNormalizer::normalizeSentence(const std::string& text) const {
    return maskedSentence(text, 0).value_or(text);
}

std::string TextNormalizer::normalizeSentence(const std::string& text, std::uint32_t maxSpanTokens) const {
    // A limit of 0 reaches the engine as 0 (its own default of 16).
    MaskResult masked = maskAmbiguousWords(text);
    auto out = take(nemo_normalize_sentence_with_options(masked.text.c_str(), 0, maxSpanTokens, 0));
    if (!out) return text;
    return masked.mapping.empty() ? *out : restore(std::move(*out), masked.mapping);
}

std::string TextNormalizer::tnNormalize(const std::string& text) const {
    return take(nemo_tn_normalize(text.c_str())).value_or(text);
}

std::string TextNormalizer::tnNormalizeSentence(const std::string& text) const {
    return take(nemo_tn_normalize_sentence(text.c_str())).value_or(text);
}

void TextNormalizer::addRule(const std::string& spoken, const std::string& written) const {
    nemo_add_rule(spoken.c_str(), written.c_str());
}

bool TextNormalizer::removeRule(const std::string& spoken) const { return nemo_remove_rule(spoken.c_str()) != 0; }

void TextNormalizer::clearRules() const { nemo_clear_rules(); }

std::int64_t TextNormalizer::ruleCount() const { return static_cast<std::int64_t>(nemo_rule_count()); }

std::optional<std::string> TextNormalizer::version() const {
    const char* v = nemo_version();
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace zov::textnorm
