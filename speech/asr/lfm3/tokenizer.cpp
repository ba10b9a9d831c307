#include "speech/asr/lfm3/tokenizer.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "speech/asr/lfm3/tensors.hpp"

namespace zov::speech {

const char* const LFM3AudioTokenizer::defaultPattern =
    "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}{1,3}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|"
    "\\s+(?!\\S)|\\s+";

namespace {

using json = nlohmann::json;

std::string readAll(const std::filesystem::path& url) {
    std::ifstream in(url, std::ios::binary);
    if (!in) throw zov::Error("cannot read " + url.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string patternOf(const json& root) {
    std::string pattern = LFM3AudioTokenizer::defaultPattern;
    auto pre = root.find("pre_tokenizer");
    if (pre == root.end() || !pre->is_object()) return pattern;
    auto list = pre->find("pretokenizers");
    if (list == pre->end() || !list->is_array()) return pattern;
    for (const auto& p : *list) {
        if (!p.is_object() || p.value("type", json()) != "Split") continue;
        auto pat = p.find("pattern");
        if (pat == p.end() || !pat->is_object()) continue;
        auto re = pat->find("Regex");
        if (re != pat->end() && re->is_string()) pattern = re->get<std::string>();
    }
    return pattern;
}

// Ids outside signed 32 bits are refused rather than wrapped.
std::optional<std::int32_t> id32(const json& v) {
    if (!v.is_number_integer()) return std::nullopt;
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
        return static_cast<std::int32_t>(u);
    }
    auto s = v.get<std::int64_t>();
    if (s < std::numeric_limits<std::int32_t>::min() || s > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(s);
}

}  // namespace

LFM3AudioTokenizer::LFM3AudioTokenizer(const std::filesystem::path& url)
    : regex_(defaultPattern) {
    const json root = json::parse(readAll(url));
    const std::string name = url.filename().string();
    const auto notBPE = [&] { return LFM3AudioError::invalidModel(name + " is not a BPE tokenizer.json"); };
    if (!root.is_object()) throw notBPE();
    auto model = root.find("model");
    if (model == root.end() || !model->is_object()) throw notBPE();
    auto vocab = model->find("vocab");
    if (vocab == model->end() || !vocab->is_object()) throw notBPE();
    vocab_.reserve(vocab->size() + 200);
    idToToken_.reserve(vocab->size() + 200);
    for (const auto& [token, v] : vocab->items()) {
        if (!v.is_number_integer()) throw notBPE();
        auto id = id32(v);
        if (!id) throw LFM3AudioError::invalidModel(name + " has token id " + v.dump() + " beyond 32 bits");
        vocab_[token] = *id;
        idToToken_[*id] = token;
    }

    ranks_.reserve(300000);
    auto merges = model->find("merges");
    if (merges != model->end() && merges->is_array() && !merges->empty()) {
        const bool pairs = std::all_of(merges->begin(), merges->end(), [](const json& m) {
            return m.is_array() && std::all_of(m.begin(), m.end(), [](const json& s) { return s.is_string(); });
        });
        const bool strings = std::all_of(merges->begin(), merges->end(), [](const json& m) { return m.is_string(); });
        std::int64_t rank = 0;
        for (const auto& m : *merges) {
            if (pairs && m.size() == 2) ranks_[m[0].get<std::string>() + " " + m[1].get<std::string>()] = rank;
            else if (!pairs && strings) ranks_[m.get<std::string>()] = rank;
            ++rank;
        }
    }

    auto addedList = root.find("added_tokens");
    if (addedList != root.end() && addedList->is_array()) {
        for (const auto& t : *addedList) {
            if (!t.is_object()) continue;
            auto content = t.find("content");
            auto idv = t.find("id");
            if (content == t.end() || !content->is_string() || idv == t.end() || !idv->is_number_integer()) continue;
            auto id = id32(*idv);
            if (!id) throw LFM3AudioError::invalidModel(name + " has token id " + idv->dump() + " beyond 32 bits");
            added_.push_back({content->get<std::string>(), *id});
            vocab_[added_.back().content] = *id;
            idToToken_[*id] = added_.back().content;
            auto special = t.find("special");
            if (special != t.end() && special->is_boolean() && special->get<bool>()) specialIds_.insert(*id);
        }
    }

    const std::string pattern = patternOf(root);
    if (pattern != defaultPattern) regex_ = text::Regex(pattern);

    std::stable_sort(added_.begin(), added_.end(), [](const AddedToken& a, const AddedToken& b) {
        return text::graphemeCount(a.content) > text::graphemeCount(b.content);
    });
    for (const auto& a : added_) addedIds_.insert(a.id);
    char32_t next = 256;
    for (int b = 0; b < 256; ++b) {
        const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
        const char32_t c = printable ? char32_t(b) : next++;
        byteToChar_[b] = text::fromCodePoint(c);
        charToByte_[c] = static_cast<std::uint8_t>(b);
    }
    auto ignore = model->find("ignore_merges");
    ignoreMerges_ = ignore != model->end() && ignore->is_boolean() && ignore->get<bool>();
}

std::optional<std::int32_t> LFM3AudioTokenizer::tokenID(const std::string& token) const {
    auto it = vocab_.find(token);
    if (it == vocab_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::int32_t> LFM3AudioTokenizer::encode(const std::string& text) {
    std::vector<std::int32_t> out;
    std::string_view rest(text);
    while (!added_.empty() && !rest.empty()) {
        std::size_t best = std::string_view::npos;
        const AddedToken* token = nullptr;
        for (const auto& a : added_) {
            if (a.content.empty()) continue;
            auto at = rest.find(a.content);
            if (at != std::string_view::npos && at < best) {
                best = at;
                token = &a;
            }
        }
        if (!token) break;
        encodeOrdinary(rest.substr(0, best), out);
        out.push_back(token->id);
        rest = rest.substr(best + token->content.size());
    }
    if (!rest.empty()) encodeOrdinary(rest, out);
    return out;
}

void LFM3AudioTokenizer::encodeOrdinary(std::string_view text, std::vector<std::int32_t>& out) {
    if (text.empty()) return;
    for (const auto& m : regex_.findAll(text)) {
        const std::string& piece = m.text();
        if (auto hit = cache_.find(piece); hit != cache_.end()) {
            out.insert(out.end(), hit->second.begin(), hit->second.end());
            continue;
        }
        std::string word;
        for (unsigned char b : piece) word += byteToChar_[b];
        std::vector<std::int32_t> ids;
        auto known = vocab_.find(word);
        if (ignoreMerges_ && known != vocab_.end()) ids = {known->second};
        else ids = bpe(word);
        out.insert(out.end(), ids.begin(), ids.end());
        if (cache_.size() < cacheLimit) cache_.emplace(piece, std::move(ids));
    }
}

std::vector<std::int32_t> LFM3AudioTokenizer::bpe(const std::string& word) const {
    std::vector<std::string> symbols;
    for (char32_t c : text::toUtf32(word)) symbols.push_back(text::fromCodePoint(c));
    while (symbols.size() >= 2) {
        std::int64_t bestRank = std::numeric_limits<std::int64_t>::max();
        std::size_t bestAt = symbols.size();
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            auto r = ranks_.find(symbols[i] + " " + symbols[i + 1]);
            if (r != ranks_.end() && r->second < bestRank) {
                bestRank = r->second;
                bestAt = i;
            }
        }
        if (bestAt == symbols.size()) break;
        const std::string left = symbols[bestAt], right = symbols[bestAt + 1];
        std::vector<std::string> merged;
        merged.reserve(symbols.size());
        for (std::size_t i = 0; i < symbols.size();) {
            if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                merged.push_back(left + right);
                i += 2;
            } else {
                merged.push_back(symbols[i++]);
            }
        }
        symbols = std::move(merged);
    }
    std::vector<std::int32_t> ids;
    ids.reserve(symbols.size());
    for (const auto& s : symbols) {
        auto it = vocab_.find(s);
        ids.push_back(it == vocab_.end() ? 0 : it->second);
    }
    return ids;
}

std::string LFM3AudioTokenizer::decode(const std::vector<std::int32_t>& ids, bool skipSpecial) const {
    std::string bytes;
    for (auto id : ids) {
        if (skipSpecial && specialIds_.count(id)) continue;
        auto it = idToToken_.find(id);
        if (it == idToToken_.end()) continue;
        if (addedIds_.count(id)) {
            bytes += it->second;
            continue;
        }
        for (char32_t c : text::toUtf32(it->second)) {
            auto b = charToByte_.find(c);
            if (b != charToByte_.end()) bytes += static_cast<char>(b->second);
        }
    }
    return text::sanitizeUtf8(bytes);
}

}  // namespace zov::speech
