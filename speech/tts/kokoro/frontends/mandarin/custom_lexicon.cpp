#include "speech/tts/kokoro/frontends/mandarin/custom_lexicon.hpp"

#include <algorithm>
#include <set>

#include "platform/text/text.hpp"
#include "speech/tts/kokoro/frontends/mandarin/bopomofo_map.hpp"
#include "speech/tts/kokoro/frontends/mandarin/characters.hpp"
#include "speech/tts/kokoro/shared/kokoro_types.hpp"

namespace zov::speech {

namespace {

using Token = MandarinCustomLexicon::Token;

[[noreturn]] void fail(const std::string& message) {
    throw KokoroAneError::inputProcessingFailed("MandarinCustomLexicon: " + message);
}

const std::set<std::string>& allowedBopomofoCharSet() {
    static const std::set<std::string> set = [] {
        std::set<std::string> s;
        const auto addAll = [&](const std::string& text) {
            for (auto& c : mandarin::characters(text)) s.insert(c);
        };
        for (const auto& [_, v] : MandarinBopomofoMap::initialMap()) addAll(v);
        for (const auto& [_, v] : MandarinBopomofoMap::finalMap()) addAll(v);
        addAll("12345");
        for (const auto& p : MandarinBopomofoMap::allowedPunctuation()) addAll(p);
        return s;
    }();
    return set;
}

Token parseToken(const std::string& token, const std::string& word) {
    if (token.empty()) fail("'" + word + "' has an empty token");
    if (token[0] == '@') {
        const std::string rest = token.substr(1);
        if (rest.empty()) fail("'" + word + "' has a bare '@' token");
        for (const std::string& c : mandarin::characters(rest))
            if (!allowedBopomofoCharSet().count(c))
                fail("'" + word + "' bopomofo token contains char '" + c + "' that is not in the v1.1-zh vocab");
        return Token::bopomofo(rest);
    }
    const auto syllable = MandarinPinyinNormalizer::parseDigitForm(token);
    if (!syllable)
        fail("'" + word + "' has invalid pinyin token '" + token + "' (expected base+tone-digit, e.g. 'zi4')");
    if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false))
        fail("'" + word + "' token '" + token + "' parsed but MandarinBopomofoMap can't encode it");
    return Token::syllable(*syllable);
}

int maxCharCount(const std::map<std::string, std::vector<Token>>& entries) {
    int most = 0;
    for (const auto& [word, _] : entries) most = std::max(most, static_cast<int>(text::graphemeCount(word)));
    return most;
}

// Fields of a line: pieces between runs of any white space.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::u32string field;
    for (char32_t c : text::toUtf32(line)) {
        if (text::isWhitespace(c)) {
            if (!field.empty()) out.push_back(text::fromUtf32(field));
            field.clear();
        } else {
            field.push_back(c);
        }
    }
    if (!field.empty()) out.push_back(text::fromUtf32(field));
    return out;
}

}  // namespace

MandarinCustomLexicon::MandarinCustomLexicon(std::map<std::string, std::vector<Token>> entries)
    : entries_(std::move(entries)), maxKeyCharCount_(maxCharCount(entries_)) {}

MandarinCustomLexicon::MandarinCustomLexicon(const std::map<std::string, std::vector<std::string>>& entries) {
    for (const auto& [word, texts] : entries) {
        if (word.empty()) fail("empty word");
        if (texts.empty()) fail("'" + word + "' has no tokens");
        std::vector<Token> tokens;
        for (const auto& t : texts) tokens.push_back(parseToken(t, word));
        entries_[word] = std::move(tokens);
    }
    maxKeyCharCount_ = maxCharCount(entries_);
}

const MandarinCustomLexicon& MandarinCustomLexicon::empty() {
    static const MandarinCustomLexicon lexicon;
    return lexicon;
}

MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view input) {
    std::map<std::string, std::vector<std::string>> entries;
    std::map<std::string, int> lineOf;
    int number = 0;
    std::size_t p = 0;
    while (p <= input.size()) {
        // A line ends at LF; a CR right before it belongs to the line end.
        std::size_t end = input.find('\n', p);
        if (end == std::string_view::npos) end = input.size();
        std::string_view raw = input.substr(p, end - p);
        if (end < input.size() && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        p = end + 1;
        ++number;
        const std::string line = mandarin::trimHorizontal(raw);
        if (line.empty() || line[0] == '#') continue;
        auto f = fields(line);
        if (f.size() < 2) fail("line " + std::to_string(number) + " has no tokens: '" + line + "'");
        const std::string word = f.front();
        if (lineOf.count(word)) fail("duplicate word '" + word + "' on line " + std::to_string(number));
        lineOf[word] = number;
        entries[word] = std::vector<std::string>(f.begin() + 1, f.end());
    }
    return MandarinCustomLexicon(entries);
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path& from) {
    const std::string data = mandarin::readWholeFile(from);
    if (!text::isValidUtf8(data)) fail("file is not valid UTF-8 at " + from.string());
    return parse(data);
}

MandarinCustomLexicon MandarinCustomLexicon::merged(const MandarinCustomLexicon& other) const {
    auto entries = entries_;
    for (const auto& [word, tokens] : other.entries_) entries[word] = tokens;
    return MandarinCustomLexicon(std::move(entries));
}

std::optional<MandarinCustomLexicon::Match> MandarinCustomLexicon::longestMatch(const std::vector<std::string>& chars,
                                                                               std::size_t from) const {
    if (entries_.empty() || from >= chars.size()) return std::nullopt;
    const std::size_t longest = std::min(chars.size() - from, static_cast<std::size_t>(maxKeyCharCount_));
    for (std::size_t length = longest; length >= 1; --length) {
        const auto it = entries_.find(mandarin::joined(chars, from, length));
        if (it != entries_.end()) return Match{static_cast<int>(length), it->second};
    }
    return std::nullopt;
}

}  // namespace zov::speech
