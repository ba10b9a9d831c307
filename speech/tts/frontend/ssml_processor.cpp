#include "speech/tts/frontend/ssml_processor.hpp"

#include <algorithm>

#include "speech/tts/frontend/say_as_interpreter.hpp"

namespace zov::speech {

namespace {

// An attribute's value runs to the quote that opened it, so alias="O'Brien" keeps its apostrophe.
text::Regex attributePattern(const char* name) {
    return text::Regex(std::string("\\b") + name + R"re(\s*=\s*(?:"([^"]*)"|'([^']*)'))re",
                       text::RegexOptions{.caseInsensitive = true});
}

struct SsmlProcessorPatterns {
    text::Regex phoneme{R"(<phoneme\s+([^>]+)>([^<]*)</phoneme>)", text::RegexOptions{.caseInsensitive = true}};
    text::Regex sub{R"(<sub\s+([^>]+)>([^<]*)</sub>)", text::RegexOptions{.caseInsensitive = true}};
    text::Regex sayAs{R"(<say-as\s+([^>]+)>([^<]*)</say-as>)", text::RegexOptions{.caseInsensitive = true}};
    text::Regex ph = attributePattern("ph");
    text::Regex alphabet = attributePattern("alphabet");
    text::Regex alias = attributePattern("alias");
    text::Regex interpretAs = attributePattern("interpret-as");
    text::Regex format = attributePattern("format");
};

const SsmlProcessorPatterns& ssmlProcessorPatterns() {
    static const SsmlProcessorPatterns p;
    return p;
}

std::optional<std::string> attribute(const text::Regex& pattern, const std::string& attributes) {
    auto m = pattern.firstMatch(attributes);
    if (!m) return std::nullopt;
    return m->matched(1) ? m->group(1) : m->group(2);
}

bool isApostrophe(char32_t c) { return c == 0x27 || c == 0x2BC || c == 0x201B || c == 0x2035 || c == 0x2032; }

bool isWordCharacter(const std::string& character) {
    const std::u32string scalars = text::toUtf32(character);
    if (scalars.empty()) return false;
    const char32_t first = scalars[0];
    if (text::isAlphabetic(first) || text::hasNumericValue(first) || isApostrophe(first)) return true;
    return std::any_of(scalars.begin(), scalars.end(), text::hasEmojiProperty);
}

}  // namespace

namespace SSMLTagParser {

std::vector<SSMLParsedTag> parse(std::string_view input) {
    const std::string text(input);
    const SsmlProcessorPatterns& p = ssmlProcessorPatterns();
    std::vector<SSMLParsedTag> tags;
    for (const auto& m : p.phoneme.findAll(text)) {
        auto ph = attribute(p.ph, m.group(1));
        if (!ph) continue;
        tags.push_back({SSMLParsedTag::Phoneme{attribute(p.alphabet, m.group(1)).value_or("ipa"), *ph, m.group(2)}, m.range()});
    }
    for (const auto& m : p.sub.findAll(text)) {
        auto alias = attribute(p.alias, m.group(1));
        if (!alias) continue;
        tags.push_back({SSMLParsedTag::Sub{*alias, m.group(2)}, m.range()});
    }
    for (const auto& m : p.sayAs.findAll(text)) {
        auto kind = attribute(p.interpretAs, m.group(1));
        if (!kind) continue;
        tags.push_back({SSMLParsedTag::SayAs{*kind, attribute(p.format, m.group(1)), m.group(2)}, m.range()});
    }
    std::stable_sort(tags.begin(), tags.end(),
                     [](const SSMLParsedTag& a, const SSMLParsedTag& b) { return a.range.begin > b.range.begin; });
    return tags;
}

}  // namespace SSMLTagParser

namespace SSMLProcessor {

std::int64_t countWordsBeforeIndex(std::string_view text, std::size_t index) {
    return countWordsBeforeIndices(text, {index}).front();
}

std::vector<std::int64_t> countWordsBeforeIndices(std::string_view text, const std::vector<std::size_t>& indices) {
    // One pass over the characters; each index takes the count as it stands there.
    std::vector<std::size_t> order(indices.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return indices[a] < indices[b]; });
    std::vector<std::int64_t> counts(indices.size(), 0);
    std::int64_t words = 0;
    bool inWord = false;
    std::size_t next = 0;
    for (const auto& [begin, end] : text::graphemeRanges(text)) {
        for (; next < order.size() && indices[order[next]] < end; ++next) {
            const std::size_t at = indices[order[next]];
            // An index inside a character sees only the part before it.
            const bool closes = at > begin && inWord && !isWordCharacter(std::string(text.substr(begin, at - begin)));
            counts[order[next]] = words + (closes ? 1 : 0);
        }
        if (isWordCharacter(std::string(text.substr(begin, end - begin)))) {
            inWord = true;
        } else {
            if (inWord) ++words;
            inWord = false;
        }
    }
    for (; next < order.size(); ++next) counts[order[next]] = words;
    return counts;
}

std::vector<std::string> tokenizePhonemes(std::string_view ph) {
    const std::string trimmed = text_rules::trimSpacesAndTabs(ph);
    if (trimmed.find(' ') == std::string::npos) return {trimmed};
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        std::size_t space = trimmed.find(' ', start);
        if (space == std::string::npos) space = trimmed.size();
        if (space > start) tokens.push_back(trimmed.substr(start, space - start));
        start = space + 1;
    }
    return tokens;
}

SSMLProcessingResult process(std::string_view input) {
    const std::string text = text::sanitizeUtf8(input);
    if (text.find('<') == std::string::npos) return {text, {}};
    std::string working = text;
    std::vector<TtsPhoneticOverride> overrides;
    const auto tags = SSMLTagParser::parse(text);
    // Elements are replaced from the last, so the text before each is still the input.
    std::vector<std::size_t> starts;
    for (const auto& tag : tags) starts.push_back(tag.range.begin);
    const auto wordsBefore = countWordsBeforeIndices(text, starts);
    for (std::size_t t = 0; t < tags.size(); ++t) {
        const SSMLParsedTag& tag = tags[t];
        std::string replacement;
        if (const auto* sub = std::get_if<SSMLParsedTag::Sub>(&tag.type)) {
            replacement = sub->alias;
        } else if (const auto* sayAs = std::get_if<SSMLParsedTag::SayAs>(&tag.type)) {
            replacement = SayAsInterpreter::interpret(sayAs->content, sayAs->interpretAs, sayAs->format);
        } else {
            const auto& phoneme = std::get<SSMLParsedTag::Phoneme>(tag.type);
            TtsPhoneticOverride o;
            o.wordIndex = wordsBefore[t];
            o.tokens = tokenizePhonemes(phoneme.ph);
            for (char32_t c : text::toUtf32(phoneme.ph)) o.scalarTokens.push_back(text::fromCodePoint(c));
            o.raw = phoneme.ph;
            o.word = text_rules::trimSpacesAndTabs(phoneme.content);
            overrides.push_back(std::move(o));
            replacement = phoneme.content;
        }
        working.replace(tag.range.begin, tag.range.length(), replacement);
    }
    std::stable_sort(overrides.begin(), overrides.end(),
                     [](const TtsPhoneticOverride& a, const TtsPhoneticOverride& b) { return a.wordIndex < b.wordIndex; });
    return {std::move(working), std::move(overrides)};
}

}  // namespace SSMLProcessor

}  // namespace zov::speech
