#include "speech/tts/frontend/lexicon_asset_cache.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "speech/runtime/logger.hpp"
#include "speech/tts/frontend/tts_shared.hpp"

namespace zov::speech {

namespace fs = std::filesystem;

namespace {

// A read or format fault of the file, described for the "Failed to load" text.
struct LoadFault {
    std::string description;
};

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw LoadFault{"The file \"" + path.filename().string() + "\" couldn't be opened: " + std::strerror(errno)};
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) throw LoadFault{"The file \"" + path.filename().string() + "\" couldn't be read."};
    return buffer.str();
}

LexiconTable decodeTable(const nlohmann::json& root, const char* key) {
    auto it = root.find(key);
    if (it == root.end()) throw LoadFault{std::string("The data is missing the member \"") + key + "\"."};
    if (!it->is_object()) throw LoadFault{std::string("The member \"") + key + "\" is not an object."};
    LexiconTable table;
    table.reserve(it->size());
    for (const auto& [word, tokens] : it->items()) {
        if (!tokens.is_array())
            throw LoadFault{std::string("The entry \"") + word + "\" of \"" + key + "\" is not an array of texts."};
        std::vector<std::string> list;
        list.reserve(tokens.size());
        for (const auto& t : tokens) {
            if (!t.is_string())
                throw LoadFault{std::string("The entry \"") + word + "\" of \"" + key + "\" is not an array of texts."};
            list.push_back(t.get<std::string>());
        }
        table.emplace(word, std::move(list));
    }
    return table;
}

// Keeps the allowed tokens of each word; a word left with none is dropped, so
// the caller's G2P answers for it instead of an empty pronunciation.
void filter(LexiconTable& table, const std::set<std::string>& allowed) {
    for (auto it = table.begin(); it != table.end();) {
        std::vector<std::string>& tokens = it->second;
        std::erase_if(tokens, [&](const std::string& t) { return !allowed.contains(t); });
        if (tokens.empty())
            it = table.erase(it);
        else
            ++it;
    }
}

}  // namespace

void LexiconAssetCache::ensureLoaded(const fs::path& kokoroDirectory, const std::set<std::string>& allowedTokens,
                                     const std::string& fileName) {
    std::lock_guard lock(mutex_);
    if (isLoaded_ && !caseSensitiveWordToPhonemes_.empty()) return;

    const fs::path path = kokoroDirectory / fileName;
    std::error_code ec;
    if (!fs::exists(path, ec)) throw TTSError::processingFailed("Missing lexicon cache (expected " + fileName + ")");

    LexiconTable lower, caseSensitive;
    try {
        const std::string bytes = readWhole(path);
        nlohmann::json root = nlohmann::json::parse(bytes, nullptr, false);
        if (root.is_discarded()) throw LoadFault{"The data isn't valid JSON."};
        if (!root.is_object()) throw LoadFault{"The data is not a JSON object."};
        lower = decodeTable(root, "lower");
        caseSensitive = decodeTable(root, "caseSensitive");
    } catch (const LoadFault& fault) {
        wordToPhonemes_.clear();
        caseSensitiveWordToPhonemes_.clear();
        isLoaded_ = false;
        throw TTSError::processingFailed("Failed to load lexicon cache: " + fault.description);
    }

    filter(lower, allowedTokens);
    filter(caseSensitive, allowedTokens);
    if (lower.empty()) throw TTSError::processingFailed(fileName + " had no entries within the allowed token set");

    const std::size_t count = lower.size();
    wordToPhonemes_ = std::move(lower);
    caseSensitiveWordToPhonemes_ = std::move(caseSensitive);
    isLoaded_ = true;
    AppLogger("LexiconAssetCache").info("Loaded lexicon cache: " + std::to_string(count) + " entries");
}

LexiconAssetCache::Lexicons LexiconAssetCache::lexicons() const {
    std::lock_guard lock(mutex_);
    return {wordToPhonemes_, caseSensitiveWordToPhonemes_};
}

bool LexiconAssetCache::isLoaded() const {
    std::lock_guard lock(mutex_);
    return isLoaded_;
}

std::string LexiconAssetCache::englishFileName(bool british) {
    return british ? "gb_lexicon_cache.json" : "us_lexicon_cache.json";
}

}  // namespace zov::speech
