#include "speech/tts/neutts/tokenizer.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"

namespace zov::speech {

const std::string NeuTtsBpeTokenizer::defaultPattern =
    "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|"
    "\\s+(?!\\S)|\\s+";

namespace {

using json = nlohmann::json;

// An integer id that fits the models' 32-bit inputs; anything else is not an id.
std::optional<std::int64_t> idOf(const json& v) {
    if (!v.is_number_integer()) return std::nullopt;
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
        return std::int64_t(u);
    }
    const auto i = v.get<std::int64_t>();
    if (i < 0 || i > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return i;
}

bool allObjects(const json& array) {
    return std::all_of(array.begin(), array.end(), [](const json& e) { return e.is_object(); });
}

// The "Regex" of a "Split" pre-tokenizer, if this is one.
std::optional<std::string> splitRegexOf(const json& p) {
    if (!p.is_object()) return std::nullopt;
    const auto type = p.find("type");
    if (type == p.end() || *type != "Split") return std::nullopt;
    const auto pattern = p.find("pattern");
    if (pattern == p.end() || !pattern->is_object()) return std::nullopt;
    const auto regex = pattern->find("Regex");
    if (regex == pattern->end() || !regex->is_string()) return std::nullopt;
    return regex->get<std::string>();
}

std::string patternOf(const json& root) {
    const auto pre = root.find("pre_tokenizer");
    if (pre == root.end() || !pre->is_object()) return NeuTtsBpeTokenizer::defaultPattern;
    if (auto own = splitRegexOf(*pre)) return *own;
    const auto list = pre->find("pretokenizers");
    if (list != pre->end() && list->is_array() && allObjects(*list))
        for (const auto& member : *list)
            if (auto found = splitRegexOf(member)) return *found;
    return NeuTtsBpeTokenizer::defaultPattern;
}

json parseRoot(const std::filesystem::path& url) {
    json root = json::parse(readFile(url));  // read and parse errors pass through
    if (!root.is_object()) throw TokenizerError::malformedTokenizerJson("root is not an object");
    return root;
}

}  // namespace

NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(const std::filesystem::path& url) : NeuTtsBpeTokenizer(parseRoot(url), 0) {}

NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(const nlohmann::json& root, int) : splitRegex_(patternOf(root)) {
    const auto model = root.find("model");
    if (model == root.end() || !model->is_object())
        throw TokenizerError::malformedTokenizerJson("missing model.vocab");
    const auto vocab = model->find("vocab");
    if (vocab == model->end() || !vocab->is_object())
        throw TokenizerError::malformedTokenizerJson("missing model.vocab");
    for (const auto& [piece, value] : vocab->items())
        if (const auto id = idOf(value)) vocab_[piece] = *id;

    const auto merges = model->find("merges");
    if (merges == model->end() || !merges->is_array())
        throw TokenizerError::malformedTokenizerJson("missing model.merges");
    std::int64_t position = 0;
    for (const auto& m : *merges) {
        if (m.is_string()) mergeRank_[m.get<std::string>()] = position;
        else if (m.is_array() && m.size() == 2 && m[0].is_string() && m[1].is_string())
            mergeRank_[m[0].get<std::string>() + " " + m[1].get<std::string>()] = position;
        ++position;
    }

    const auto added = root.find("added_tokens");
    if (added != root.end() && added->is_array() && allObjects(*added)) {
        for (const auto& entry : *added) {
            const auto content = entry.find("content");
            const auto id = entry.find("id");
            if (content == entry.end() || !content->is_string() || id == entry.end()) continue;
            if (const auto value = idOf(*id)) addedTokens_[content->get<std::string>()] = *value;
        }
    }
}

std::vector<std::int64_t> NeuTtsBpeTokenizer::encode(std::string_view text) const {
    std::vector<std::int64_t> ids;
    const auto& table = Bpe::byteChars();
    std::vector<std::string> symbols;
    for (const auto& match : splitRegex_.findAll(text)) {
        symbols.clear();
        for (unsigned char b : match.text()) symbols.push_back(table[b]);
        for (const auto& piece : Bpe::merge(std::move(symbols), mergeRank_)) {
            const auto it = vocab_.find(piece);
            if (it != vocab_.end()) ids.push_back(it->second);
        }
        symbols = {};
    }
    return ids;
}

std::optional<std::int64_t> NeuTtsBpeTokenizer::tokenId(std::string_view token) const {
    const std::string key(token);
    if (const auto it = addedTokens_.find(key); it != addedTokens_.end()) return it->second;
    if (const auto it = vocab_.find(key); it != vocab_.end()) return it->second;
    return std::nullopt;
}

}  // namespace zov::speech
