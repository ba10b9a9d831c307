#include "speech/tts/frontend/lexicon_asset_cache.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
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

// Reads the file's two tables as the parser walks it, keeping only words
// whose tokens are all readable, so no parsed document is ever held whole.
class PayloadReader : public nlohmann::json_sax<nlohmann::json> {
public:
    PayloadReader(const std::set<std::string>& allowed, const LexiconAssetCache::Replacements& replacements)
        : allowed_(allowed), replacements_(replacements) {}

    LexiconTable lower, caseSensitive;
    bool sawLower = false, sawCaseSensitive = false;
    // The file's "lower" table named a word, kept or not.
    bool lowerNamedWords = false;
    std::optional<std::string> fault;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool string(string_t& value) override {
        if (skipping_) return true;
        if (depth_ == 3) {
            if (readable(value)) tokens_.push_back(std::move(value));
            else unreadable_ = true;
            return true;
        }
        return scalar();
    }
    bool start_object(std::size_t) override {
        if (skipping_) return ++skipping_, true;
        if (depth_ == 0 || (depth_ == 1 && table_)) return ++depth_, true;
        if (depth_ == 1) return ++skipping_, true;
        return fail(notAnArray());
    }
    bool end_object() override {
        if (skipping_) return --skipping_, true;
        --depth_;
        if (depth_ == 1) table_ = nullptr;
        return true;
    }
    bool start_array(std::size_t) override {
        if (skipping_) return ++skipping_, true;
        if (depth_ == 0) return fail("The data is not a JSON object.");
        if (depth_ == 1 && table_) return fail(notAnObject());
        if (depth_ == 1) return ++skipping_, true;
        if (depth_ == 2) {
            tokens_.clear();
            unreadable_ = false;
            return ++depth_, true;
        }
        return fail(notAnArray());
    }
    bool end_array() override {
        if (skipping_) return --skipping_, true;
        --depth_;
        if (table_ == &lower) lowerNamedWords = true;
        // A word with a sound the model cannot read, or with none, is left out.
        if (unreadable_ || tokens_.empty())
            table_->erase(word_);
        else
            (*table_)[word_] = std::move(tokens_);
        tokens_.clear();
        return true;
    }
    bool key(string_t& name) override {
        if (skipping_) return true;
        if (depth_ == 1) {
            member_ = name;
            table_ = name == "lower" ? &lower : name == "caseSensitive" ? &caseSensitive : nullptr;
            if (name == "lower") sawLower = true;
            if (name == "caseSensitive") sawCaseSensitive = true;
            if (table_) table_->clear();  // a repeated member replaces the earlier one
            if (table_ == &lower) lowerNamedWords = false;
        } else {
            word_ = name;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        if (!fault) fault = "The data isn't valid JSON.";
        return false;
    }

private:
    bool readable(const std::string& token) const {
        const auto it = replacements_.find(token);
        return allowed_.contains(it == replacements_.end() ? token : it->second);
    }
    // A number, text, true, false or null where a container was due.
    bool scalar() {
        if (skipping_) return true;
        if (depth_ == 0) return fail("The data is not a JSON object.");
        if (depth_ == 1) return table_ ? fail(notAnObject()) : true;
        return fail(notAnArray());
    }
    bool fail(std::string text) {
        if (!fault) fault = std::move(text);
        return false;
    }
    std::string notAnObject() const { return "The member \"" + member_ + "\" is not an object."; }
    std::string notAnArray() const {
        return "The entry \"" + word_ + "\" of \"" + member_ + "\" is not an array of texts.";
    }

    const std::set<std::string>& allowed_;
    const LexiconAssetCache::Replacements& replacements_;
    bool unreadable_ = false;
    int depth_ = 0;
    int skipping_ = 0;
    LexiconTable* table_ = nullptr;
    std::string member_, word_;
    std::vector<std::string> tokens_;
};

}  // namespace

void LexiconAssetCache::ensureLoaded(const fs::path& kokoroDirectory, const std::set<std::string>& allowedTokens,
                                     const std::string& fileName, const Replacements& replacements) {
    std::lock_guard lock(mutex_);
    if (isLoaded_ && !caseSensitiveWordToPhonemes_.empty()) return;

    const fs::path path = kokoroDirectory / fileName;
    std::error_code ec;
    if (!fs::exists(path, ec)) throw TTSError::processingFailed("Missing lexicon cache (expected " + fileName + ")");

    PayloadReader reader(allowedTokens, replacements);
    try {
        const std::string bytes = readWhole(path);
        nlohmann::json::sax_parse(bytes, &reader);
        if (reader.fault) throw LoadFault{*reader.fault};
        if (!reader.sawLower) throw LoadFault{"The data is missing the member \"lower\"."};
        if (!reader.sawCaseSensitive) throw LoadFault{"The data is missing the member \"caseSensitive\"."};
    } catch (const LoadFault& fault) {
        wordToPhonemes_.clear();
        caseSensitiveWordToPhonemes_.clear();
        isLoaded_ = false;
        throw TTSError::processingFailed("Failed to load lexicon cache: " + fault.description);
    }
    // A table of words none of which the model can read still loads, empty:
    // every word then goes to the word model. Only a table without words fails.
    LexiconTable& lower = reader.lower;
    if (!reader.lowerNamedWords) throw TTSError::processingFailed(fileName + " had no entries within the allowed token set");

    const std::size_t count = lower.size();
    wordToPhonemes_ = std::move(lower);
    caseSensitiveWordToPhonemes_ = std::move(reader.caseSensitive);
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
