#include "speech/tts/chatterbox/nano/tokenizer.hpp"

#include <nlohmann/json.hpp>

#include "platform/base/outside_input.hpp"
#include "platform/base/util.hpp"
#include "speech/tts/chatterbox/constants.hpp"
#include "speech/tts/frontend/bpe.hpp"

namespace zov::speech {

namespace {

[[noreturn]] void malformed(const std::string& text) { throw ChatterboxError::malformedAsset(text); }

// A JSON object of text to integral id, in file order.
std::vector<std::pair<std::string, std::int64_t>> readIdMap(const std::filesystem::path& url) {
    const std::string text = readFile(url);
    const std::string name = url.filename().string();
    // The id check below copies each value: too deep a file is refused first.
    if (auto deep = jsonNestingProblem(text, name)) malformed(*deep);
    const auto doc = nlohmann::ordered_json::parse(text, nullptr, false);
    if (doc.is_discarded()) malformed(name + ": not JSON");
    if (!doc.is_object()) malformed(name + ": not an object");
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& [key, value] : doc.items()) {
        std::int64_t id = 0;
        // Same number rules as the multilingual reader (its check reads a plain json).
        if (!ChatterboxBpe::integralId(nlohmann::json(value), id))
            malformed(name + ": non-integer id for '" + key + "'");
        out.emplace_back(key, id);
    }
    return out;
}

}  // namespace

std::array<std::string, 256> ChatterboxNanoTokenizer::bytesToUnicode() { return Bpe::byteChars(); }

ChatterboxNanoTokenizer::ChatterboxNanoTokenizer(const std::filesystem::path& vocabURL,
                                                 const std::filesystem::path& mergesURL,
                                                 const std::filesystem::path& addedTokensURL)
    : splitRegex_("'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+") {
    for (auto& [piece, id] : readIdMap(vocabURL)) {
        if (vocab_.emplace(piece, id).second) vocabOrder_.push_back(piece);
    }
    // Lines end at a lone "\n"; a CR LF pair is one character and cuts nothing.
    const std::string merges = readFile(mergesURL);
    std::int64_t rank = 0;
    std::size_t start = 0;
    const auto take = [&](std::size_t end) {
        const std::string line = merges.substr(start, end - start);
        if (!line.empty() && line[0] != '#') mergeRank_[line] = rank++;
    };
    for (std::size_t i = 0; i < merges.size(); ++i) {
        if (merges[i] == '\n' && !(i > 0 && merges[i - 1] == '\r')) {
            take(i);
            start = i + 1;
        }
    }
    take(merges.size());
    for (auto& [content, id] : readIdMap(addedTokensURL)) addedTokens_.push_back({content, id, 0});
    ChatterboxBpe::sortLongestFirst(addedTokens_);
    byteChars_ = bytesToUnicode();
}

std::vector<std::int64_t> ChatterboxNanoTokenizer::encode(std::string_view input) const {
    std::vector<std::int64_t> ids;
    for (const auto& seg : ChatterboxBpe::splitAddedTokens(input, addedTokens_, false)) {
        if (const auto* id = std::get_if<std::int64_t>(&seg)) {
            ids.push_back(*id);
            continue;
        }
        for (const auto& m : splitRegex_.findAll(std::get<std::string>(seg))) {
            std::vector<std::string> parts;
            for (unsigned char b : m.text()) parts.push_back(byteChars_[b]);
            for (const auto& p : ChatterboxBpe::merge(std::move(parts), mergeRank_)) {
                const auto it = vocab_.find(p);
                if (it != vocab_.end()) ids.push_back(it->second);
            }
        }
    }
    return ids;
}

void ChatterboxNanoTokenizer::validate(std::int64_t rows) const {
    const auto bad = [rows](std::int64_t id) { return id < 0 || id >= rows; };
    for (const auto& piece : vocabOrder_) {
        const std::int64_t id = vocab_.at(piece);
        if (bad(id))
            malformed("vocab id " + std::to_string(id) + " for '" + piece + "' outside 0..<" + std::to_string(rows));
    }
    for (const auto& t : addedTokens_)
        if (bad(t.id))
            malformed("added-token id " + std::to_string(t.id) + " for '" + t.content + "' outside 0..<" +
                      std::to_string(rows));
}

}  // namespace zov::speech
