#include "speech/asr/streaming/tokenizer.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "platform/base/outside_input.hpp"
#include "platform/base/util.hpp"

namespace zov::speech {

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath)
    : Tokenizer(fromJSON(zov::readFile(vocabPath), vocabPath.string())) {}

Tokenizer Tokenizer::fromJSON(const std::string& text, const std::string& origin) {
    if (auto deep = jsonNestingProblem(text, "Vocabulary " + origin)) throw VocabularyError(*deep);
    // Ordered: when two keys name one id ("+7" and "7"), the later one in the file wins.
    const auto json = nlohmann::ordered_json::parse(text, nullptr, false);
    if (json.is_discarded()) throw VocabularyError("Vocabulary " + origin + " is not JSON");
    if (!json.is_object()) throw VocabularyError("Vocabulary " + origin + " is not a JSON object");
    Tokenizer t;
    t.vocab_.reserve(json.size());
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string())
            throw VocabularyError("Vocabulary " + origin + " has a value that is not text at key \"" + key + "\"");
        t.vocab_.emplace_back(key, value.get<std::string>());
    }
    for (const auto& [key, piece] : t.vocab_)
        if (auto id = parseId(key)) t.idToToken_[*id] = piece;
    return t;
}

std::optional<std::int64_t> Tokenizer::parseId(const std::string& key) {
    std::string_view s = key;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    // Parse the magnitude with its sign so INT64_MIN reads.
    std::string digits = (negative ? "-" : "") + std::string(s);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<std::string> Tokenizer::piece(std::int64_t id) const {
    auto it = idToToken_.find(id);
    if (it == idToToken_.end()) return std::nullopt;
    return it->second;
}

std::string Tokenizer::replacingWordMarkers(std::string text) {
    static const std::string marker = "\xE2\x96\x81";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, marker.size(), marker) == 0) {
            out.push_back(' ');
            i += marker.size();
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

std::string Tokenizer::trimmingSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string Tokenizer::decode(const std::vector<std::int64_t>& ids) const {
    std::string joined;
    for (auto id : ids)
        if (auto it = idToToken_.find(id); it != idToToken_.end()) joined += it->second;
    return trimmingSpacesAndTabs(replacingWordMarkers(std::move(joined)));
}

}  // namespace zov::speech
