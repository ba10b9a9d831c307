#include "speech/asr/boosting/ctc_tokenizer.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "platform/base/outside_input.hpp"
#include "platform/base/util.hpp"
#include "platform/text/text.hpp"

namespace zov::speech {

namespace {


std::string pairKey(const std::string& a, const std::string& b) {
    return std::to_string(a.size()) + ':' + a + b;
}

}  // namespace

BpeTokenizer::Error BpeTokenizer::Error::fileNotFound(const std::filesystem::path& file) {
    return Error(Case::fileNotFound, "tokenizer.json not found at " + file.string());
}
BpeTokenizer::Error BpeTokenizer::Error::invalidJSON(const std::string& text) {
    return Error(Case::invalidJSON, "Invalid JSON: " + text);
}
BpeTokenizer::Error BpeTokenizer::Error::missingField(const std::string& field) {
    return Error(Case::missingField, "Missing required field: " + field);
}
BpeTokenizer::Error BpeTokenizer::Error::unsupportedTokenizerType(const std::string& type) {
    return Error(Case::unsupportedTokenizerType, "Unsupported tokenizer type: " + type + ". Only 'BPE' is supported.");
}

CtcTokenizer::Error CtcTokenizer::Error::tokenizerNotFound(const std::filesystem::path& folder) {
    return Error(Case::tokenizerNotFound, "tokenizer.json not found at " + folder.string());
}
CtcTokenizer::Error CtcTokenizer::Error::missingFile(const std::string& name, const std::filesystem::path& folder) {
    return Error(Case::missingFile, "Missing required file '" + name + "' in " + folder.string());
}
CtcTokenizer::Error CtcTokenizer::Error::initializationFailed(const std::exception& underlying) {
    return Error(Case::initializationFailed,
                 std::string("Failed to initialize HuggingFace tokenizer: ") + underlying.what());
}
CtcTokenizer::Error CtcTokenizer::Error::applicationSupportNotFound() {
    return Error(Case::applicationSupportNotFound, "Application Support directory not found");
}

std::shared_ptr<const BpeTokenizer> BpeTokenizer::load(const std::filesystem::path& folder) {
    const auto file = folder / "tokenizer.json";
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) throw Error::fileNotFound(file);
    const std::string bytes = readFile(file);
    if (auto deep = jsonNestingProblem(bytes, "the text")) throw Error::invalidJSON(*deep);
    const auto root = nlohmann::json::parse(bytes, nullptr, false);
    if (root.is_discarded()) throw Error::invalidJSON("the text is not JSON");
    if (!root.is_object()) throw Error::invalidJSON("Root is not a dictionary");
    auto model = root.find("model");
    if (model == root.end() || !model->is_object()) throw Error::missingField("model");
    auto type = model->find("type");
    if (type == model->end() || !type->is_string()) throw Error::missingField("model.type");
    if (type->get<std::string>() != "BPE") throw Error::unsupportedTokenizerType(type->get<std::string>());

    auto tok = std::make_shared<BpeTokenizer>();
    auto vocab = model->find("vocab");
    if (vocab == model->end() || !vocab->is_object()) throw Error::missingField("model.vocab");
    for (auto it = vocab->begin(); it != vocab->end(); ++it) {
        if (!it->is_number_integer()) throw Error::missingField("model.vocab");
        auto v = it->get<std::int64_t>();
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            throw Error::missingField("model.vocab");
        tok->vocab_[it.key()] = static_cast<int>(v);
    }
    auto merges = model->find("merges");
    if (merges == model->end() || !merges->is_array()) throw Error::missingField("model.merges");
    for (const auto& m : *merges)
        if (!m.is_string()) throw Error::missingField("model.merges");
    for (const auto& m : *merges) {
        const std::string s = m.get<std::string>();
        std::size_t b = s.find_first_not_of(' ');
        if (b == std::string::npos) continue;
        std::size_t e = s.find(' ', b);
        if (e == std::string::npos) continue;  // one word
        std::string left = s.substr(b, e - b);
        std::string right = s.substr(e + 1);
        if (right.empty()) continue;
        int rank = static_cast<int>(tok->merges_.size());
        tok->merges_.emplace_back(left, right);
        tok->rankOfPair_.emplace(pairKey(left, right), rank);  // keeps the first rank
    }
    auto added = root.find("added_tokens");
    if (added != root.end() && added->is_array()) {
        for (const auto& a : *added) {
            if (!a.is_object()) continue;
            auto c = a.find("content");
            auto id = a.find("id");
            if (c == a.end() || !c->is_string() || id == a.end() || !id->is_number_integer()) continue;
            auto v = id->get<std::int64_t>();
            if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) continue;
            tok->addedTokens_[c->get<std::string>()] = static_cast<int>(v);
        }
    }
    return tok;
}

std::vector<int> BpeTokenizer::encode(const std::string& input, bool, bool prependWordBoundary) const {
    std::u32string scalars = text::toUtf32(text::nfkc(text::toLower(input)));
    std::u32string replaced;
    replaced.reserve(scalars.size() + 1);
    if (prependWordBoundary) replaced.push_back(U'\u2581');
    for (char32_t c : scalars) replaced.push_back(c == U' ' ? U'\u2581' : c);
    std::vector<std::string> symbols = text::graphemes(text::fromUtf32(replaced));
    while (symbols.size() >= 2) {
        int bestRank = std::numeric_limits<int>::max();
        std::size_t bestPos = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            auto it = rankOfPair_.find(pairKey(symbols[i], symbols[i + 1]));
            if (it != rankOfPair_.end() && it->second < bestRank) {
                bestRank = it->second;
                bestPos = i;
            }
        }
        if (bestRank == std::numeric_limits<int>::max()) break;
        const std::string left = symbols[bestPos], right = symbols[bestPos + 1];
        std::vector<std::string> next;
        next.reserve(symbols.size());
        for (std::size_t i = 0; i < symbols.size();) {
            if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                next.push_back(left + right);
                i += 2;
            } else {
                next.push_back(symbols[i]);
                ++i;
            }
        }
        symbols = std::move(next);
    }
    auto lookup = [&](const std::string& s) -> std::optional<int> {
        if (auto it = addedTokens_.find(s); it != addedTokens_.end()) return it->second;
        if (auto it = vocab_.find(s); it != vocab_.end()) return it->second;
        return std::nullopt;
    };
    const int unk = lookup("<unk>").value_or(0);
    std::vector<int> ids;
    ids.reserve(symbols.size());
    for (const auto& s : symbols) ids.push_back(lookup(s).value_or(unk));
    return ids;
}

std::filesystem::path applicationSupportDirectory() {
    std::filesystem::path home;
    try {
        home = homeDirectory();
    } catch (const std::exception&) {
        throw CtcTokenizer::Error::applicationSupportNotFound();
    }
    if (home.empty()) throw CtcTokenizer::Error::applicationSupportNotFound();
    return home / "Library" / "Application Support";
}

std::filesystem::path CtcTokenizer::getCtcModelDirectory() {
    return applicationSupportDirectory() / "PexlaAudio" / "Models" / "parakeet-ctc-110m-coreml";
}

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load() { return load(getCtcModelDirectory()); }

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::exists(folder / "tokenizer.json", ec)) throw Error::tokenizerNotFound(folder);
    try {
        return std::make_shared<CtcTokenizer>(BpeTokenizer::load(folder));
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        // Named, so a log line says which file is wrong.
        throw Error::initializationFailed(std::runtime_error((folder / "tokenizer.json").string() + ": " + e.what()));
    }
}

std::vector<std::vector<int>> CtcTokenizer::encodeVariants(const std::string& text) const {
    auto a = encode(text);
    auto b = encodeWithoutBoundary(text);
    if (a == b) return {a};
    return {a, b};
}

}  // namespace zov::speech
