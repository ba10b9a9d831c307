#include "computer/dictation/polish.hpp"

#include "platform/text/text.hpp"

#include <set>
#include <utility>
#include <vector>

namespace zov::computer::DictationPolish {

namespace {

using text::Regex;
using text::RegexOptions;

const Regex& fillerRegex() {
    static const Regex r(
        "\\b(?:um|umm|ummm|uh|uhh|uhhh|er|erm|ah|ahh|eh|hmm|hmmm|mmm|mm|mhm|uh-huh|uhhuh)\\b[,]?",
        RegexOptions{.caseInsensitive = true});
    return r;
}

const Regex& stutterRegex() {
    static const Regex r("\\b(\\w+)(\\s+\\1\\b)+", RegexOptions{.caseInsensitive = true});
    return r;
}

const std::set<std::string>& realDoubles() {
    static const std::set<std::string> words = {"had", "that", "is", "no", "very", "ha", "bye"};
    return words;
}

const std::vector<std::pair<Regex, std::string>>& spacingRules() {
    static const std::vector<std::pair<Regex, std::string>> rules = {
        {Regex("\\s+"), " "},
        {Regex("\\s+([,.!?;:%])"), "$1"},
        {Regex("([,;:])(?=[^\\s,;:.!?])"), "$1 "},
        {Regex("([.!?])(?=[A-Za-z])"), "$1 "},
        {Regex("\\s+([)\\]}])"), "$1"},
        {Regex("([(\\[{])\\s+"), "$1"},
        {Regex(",\\s*(?=[,.!?;:])"), ""},
        {Regex("^[\\s,;:]+"), ""},
    };
    return rules;
}

const Regex& loneI() {
    static const Regex r("\\bi(?=$|[\\s,.!?;:]|'(?:m|ve|ll|d|s)\\b)");
    return r;
}

}  // namespace

std::string polish(const std::string& input, bool startsSentence) {
    std::string s = fillerRegex().replaceAll(input, " ");
    s = stutterRegex().replaceAll(s, [](const text::RegexMatch& m) {
        return realDoubles().count(text::toLower(m.group(1))) ? m.text() : m.group(1);
    });
    for (auto& [pattern, replacement] : spacingRules()) s = pattern.replaceAll(s, replacement);
    s = text::trim(s);
    if (s.empty()) return s;
    s = loneI().replaceAll(s, "I");

    // A letter after a sentence mark and white space starts a sentence.
    std::string out;
    out.reserve(s.size());
    bool capitalizeNext = false;
    for (auto& ch : text::graphemes(s)) {
        char32_t first = *text::firstCodePoint(ch);
        if (capitalizeNext && text::isLetter(first)) {
            out += text::toUpper(ch);
            capitalizeNext = false;
            continue;
        }
        out += ch;
        if (ch == "." || ch == "!" || ch == "?") capitalizeNext = true;
        else if (!text::isWhitespace(first)) capitalizeNext = false;
    }
    if (startsSentence) {
        auto ranges = text::graphemeRanges(out);
        std::string head = out.substr(0, ranges.front().second);
        if (text::isLowercase(*text::firstCodePoint(head))) out = text::toUpper(head) + out.substr(head.size());
    }
    return out;
}

bool endsSentence(const std::string& text) {
    static const Regex r("[.!?][\"')\\]]*$");
    return r.contains(text::trim(text));
}

}  // namespace zov::computer::DictationPolish
