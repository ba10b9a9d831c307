#include "speech/tts/chatterbox/tokenizer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "speech/tts/chatterbox/constants.hpp"
#include "speech/tts/frontend/bpe.hpp"

namespace zov::speech {

namespace ChatterboxBpe {

void sortLongestFirst(std::vector<AddedToken>& tokens) {
    for (auto& t : tokens) t.graphemes = text::graphemeCount(t.content);
    std::stable_sort(tokens.begin(), tokens.end(),
                     [](const AddedToken& a, const AddedToken& b) { return a.graphemes > b.graphemes; });
}

std::vector<Segment> splitAddedTokens(std::string_view s, const std::vector<AddedToken>& tokens, bool onlyAtBracket) {
    std::vector<Segment> out;
    if (s.empty()) return out;
    const auto ranges = text::graphemeRanges(s);
    std::string pending;
    std::size_t i = 0;
    while (i < ranges.size()) {
        const std::string_view ch = s.substr(ranges[i].first, ranges[i].second - ranges[i].first);
        bool matched = false;
        if (!(onlyAtBracket && (ch != "[" || tokens.empty()))) {
            for (const auto& t : tokens) {
                if (t.graphemes == 0 || i + t.graphemes > ranges.size()) continue;
                const std::size_t end = ranges[i + t.graphemes - 1].second;
                if (s.substr(ranges[i].first, end - ranges[i].first) != t.content) continue;
                if (!pending.empty()) out.emplace_back(std::exchange(pending, {}));
                out.emplace_back(t.id);
                i += t.graphemes;
                matched = true;
                break;
            }
        }
        if (!matched) {
            pending += ch;
            ++i;
        }
    }
    if (!pending.empty()) out.emplace_back(std::move(pending));
    return out;
}

std::vector<std::string> merge(std::vector<std::string> parts, const RankMap& ranks) {
    return Bpe::merge(std::move(parts), ranks);
}

namespace {
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t at; (at = s.find(from, pos)) != std::string::npos; pos = at + from.size())
        out.append(s, pos, at - pos).append(to);
    if (pos == 0) return;
    out.append(s, pos);
    s = std::move(out);
}
}  // namespace

std::string puncNorm(std::string_view input, bool nano) {
    if (input.empty()) return "You need to add some text for me to talk.";
    std::string s;
    {
        const auto first = text::graphemeRanges(input).front();
        const std::string_view head = input.substr(0, first.second);
        const auto cp = text::firstCodePoint(head);
        if (cp && text::isLowercase(*cp)) s = text::toUpper(head);
        else s = std::string(head);
        s.append(input.substr(first.second));
    }
    {
        std::string joined;
        std::string piece;
        for (char32_t c : text::toUtf32(s)) {
            if (text::isWhitespace(c)) {
                if (!piece.empty()) joined += (joined.empty() ? "" : " ") + std::exchange(piece, {});
            } else {
                piece += text::fromCodePoint(c);
            }
        }
        if (!piece.empty()) joined += (joined.empty() ? "" : " ") + piece;
        s = std::move(joined);
    }
    struct Rule {
        std::string_view from, to;
        bool nano;
    };
    static constexpr std::array<Rule, 12> rules{{{"...", ", ", false},
                                                 {"\u2026", ", ", true},
                                                 {":", ",", true},
                                                 {" - ", ", ", false},
                                                 {";", ", ", false},
                                                 {"\u2014", "-", true},
                                                 {"\u2013", "-", true},
                                                 {" ,", ",", true},
                                                 {"\u201C", "\"", true},
                                                 {"\u201D", "\"", true},
                                                 {"\u2018", "'", true},
                                                 {"\u2019", "'", true}}};
    for (const auto& r : rules)
        if (!nano || r.nano) replaceAll(s, r.from, r.to);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (!s.empty()) {
        static constexpr std::array<std::string_view, 10> finals{
            ".", "!", "?", "-", ",", "\u3001", "\uFF0C", "\u3002", "\uFF1F", "\uFF01"};
        const auto last = text::graphemeRanges(s).back();
        const std::string_view end = std::string_view(s).substr(last.first);
        const auto* stop = finals.begin() + (nano ? 5 : 10);
        if (std::find(finals.begin(), stop, end) == stop) s += ".";
    }
    if (!nano && s.empty()) return ".";
    return s;
}

bool integralId(const nlohmann::json& v, std::int64_t& out) {
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return false;
        out = std::int64_t(v.get<std::uint64_t>());
        return true;
    }
    if (v.is_number_integer()) {
        out = v.get<std::int64_t>();
        return true;
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || d != std::floor(d) || d < -9.2e18 || d > 9.2e18) return false;
        out = std::int64_t(d);
        return true;
    }
    return false;
}

}  // namespace ChatterboxBpe

namespace {
[[noreturn]] void malformed(const std::string& text) { throw ChatterboxError::malformedAsset(text); }
}  // namespace

ChatterboxTokenizer::ChatterboxTokenizer(const std::filesystem::path& url) : splitRegex_("[\\w]+|[^\\w\\s]+") {
    const auto doc = nlohmann::json::parse(readFile(url));  // read and parse errors pass through
    const auto model = doc.is_object() ? doc.find("model") : doc.end();
    if (model == doc.end() || !model->is_object()) malformed("tokenizer json missing model.vocab");
    const auto vocab = model->find("vocab");
    if (vocab == model->end() || !vocab->is_object()) malformed("tokenizer json missing model.vocab");
    for (const auto& [key, value] : vocab->items()) {
        std::int64_t id = 0;
        if (!ChatterboxBpe::integralId(value, id))
            malformed("tokenizer json: non-integer id for vocab entry '" + key + "'");
        vocab_[key] = id;
        vocabOrder_.push_back(key);
    }
    const auto added = doc.find("added_tokens");
    if (added != doc.end() && added->is_array() &&
        std::all_of(added->begin(), added->end(), [](const auto& e) { return e.is_object(); })) {
        for (const auto& e : *added) {
            const auto content = e.find("content");
            const auto id = e.find("id");
            std::int64_t v = 0;
            if (content == e.end() || !content->is_string() || id == e.end() || !ChatterboxBpe::integralId(*id, v))
                malformed("tokenizer json: malformed added_tokens entry");
            addedTokens_.push_back({content->get<std::string>(), v, 0});
        }
        ChatterboxBpe::sortLongestFirst(addedTokens_);
    }
    const auto merges = model->find("merges");
    if (merges != model->end() && merges->is_array()) {
        std::int64_t rank = 0;
        for (const auto& m : *merges) {
            if (m.is_string()) {
                mergeRank_[m.get<std::string>()] = rank;
            } else if (m.is_array() && m.size() == 2 && m[0].is_string() && m[1].is_string()) {
                mergeRank_[m[0].get<std::string>() + " " + m[1].get<std::string>()] = rank;
            }
            ++rank;
        }
    }
    const auto unk = vocab_.find("[UNK]");
    unkId_ = unk != vocab_.end() ? unk->second : 1;
}

void ChatterboxTokenizer::bpe(const std::string& piece, std::vector<std::int64_t>& out) const {
    std::vector<std::string> parts;
    for (char32_t c : text::toUtf32(piece)) parts.push_back(text::fromCodePoint(c));
    for (const auto& p : ChatterboxBpe::merge(std::move(parts), mergeRank_)) {
        const auto it = vocab_.find(p);
        out.push_back(it != vocab_.end() ? it->second : unkId_);
    }
}

std::vector<std::int64_t> ChatterboxTokenizer::encode(std::string_view input, std::string_view languageId) const {
    std::string s = "[" + text::toLower(languageId) + "]" + text::nfkd(text::toLower(input));
    std::string spaced;
    for (char c : s) {
        if (c == ' ') spaced += "[SPACE]";
        else spaced += c;
    }
    std::vector<std::int64_t> ids;
    for (const auto& seg : ChatterboxBpe::splitAddedTokens(spaced, addedTokens_, true)) {
        if (const auto* id = std::get_if<std::int64_t>(&seg)) {
            ids.push_back(*id);
            continue;
        }
        for (const auto& m : splitRegex_.findAll(std::get<std::string>(seg))) bpe(m.text(), ids);
    }
    return ids;
}

void ChatterboxTokenizer::validate(std::int64_t rows) const {
    const auto bad = [rows](std::int64_t id) { return id < 0 || id >= rows; };
    for (const auto& piece : vocabOrder_) {
        const std::int64_t id = vocab_.at(piece);
        if (bad(id))
            malformed("tokenizer vocab id " + std::to_string(id) + " for '" + piece + "' outside 0..<" +
                      std::to_string(rows));
    }
    for (const auto& t : addedTokens_)
        if (bad(t.id))
            malformed("tokenizer added-token id " + std::to_string(t.id) + " for '" + t.content + "' outside 0..<" +
                      std::to_string(rows));
    if (bad(unkId_)) malformed("tokenizer [UNK] id " + std::to_string(unkId_) + " out of range");
}

}  // namespace zov::speech
