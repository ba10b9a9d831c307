#include "speech/tts/kokoro/frontends/kokoro_lexicon.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/text/text.hpp"
#include "speech/tts/kokoro/shared/kokoro_types.hpp"

namespace zov::speech {

namespace {

struct LoadFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::unordered_map<std::string, std::string> tokenTable(const nlohmann::json& object, const std::string& key) {
    if (!object.is_object()) throw LoadFailure("The member \"" + key + "\" is not an object.");
    std::unordered_map<std::string, std::string> table;
    table.reserve(object.size());
    for (const auto& [word, tokens] : object.items()) {
        if (!tokens.is_array()) throw LoadFailure("The entry \"" + word + "\" of \"" + key + "\" is not an array of texts.");
        std::string joined;
        for (const auto& t : tokens) {
            if (!t.is_string()) throw LoadFailure("The entry \"" + word + "\" of \"" + key + "\" is not an array of texts.");
            joined += t.get_ref<const std::string&>();
        }
        table.emplace(word, std::move(joined));
    }
    return table;
}

}  // namespace

KokoroAneLexicon::KokoroAneLexicon(std::unordered_map<std::string, std::string> lower,
                                   std::unordered_map<std::string, std::string> caseSensitive,
                                   std::set<std::string> hAspireWords)
    : lower(std::move(lower)), caseSensitive(std::move(caseSensitive)), hAspireWords(std::move(hAspireWords)) {}

KokoroAneLexicon::KokoroAneLexicon(const std::filesystem::path& contentsOf) {
    try {
        std::ifstream in(contentsOf, std::ios::binary);
        if (!in) throw LoadFailure("The file couldn't be opened (" + std::string(std::strerror(errno)) + ").");
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) throw LoadFailure("The file couldn't be read.");
        const auto doc = nlohmann::json::parse(data, nullptr, false);
        if (doc.is_discarded()) throw LoadFailure("The data isn't valid JSON.");
        if (!doc.is_object()) throw LoadFailure("The data isn't a JSON object.");
        const auto low = doc.find("lower");
        if (low == doc.end()) throw LoadFailure("The data is missing the member \"lower\".");
        lower = tokenTable(*low, "lower");
        if (const auto cs = doc.find("caseSensitive"); cs != doc.end()) caseSensitive = tokenTable(*cs, "caseSensitive");
        if (const auto h = doc.find("hAspire"); h != doc.end()) {
            if (!h->is_array()) throw LoadFailure("The member \"hAspire\" is not an array of texts.");
            for (const auto& w : *h) {
                if (!w.is_string()) throw LoadFailure("The member \"hAspire\" is not an array of texts.");
                hAspireWords.insert(w.get<std::string>());
            }
        }
    } catch (const LoadFailure& e) {
        throw KokoroAneError::inputProcessingFailed("Failed to load lexicon cache " + contentsOf.filename().string() +
                                                    ": " + e.what());
    }
}

std::optional<std::string> KokoroAneLexicon::lookup(std::string_view word) const {
    if (!caseSensitive.empty()) {
        if (const auto it = caseSensitive.find(std::string(word)); it != caseSensitive.end()) return it->second;
    }
    if (const auto it = lower.find(text::toLower(word)); it != lower.end()) return it->second;
    return std::nullopt;
}

const KokoroAneLexicon& KokoroAneLexicon::empty() {
    static const KokoroAneLexicon e;
    return e;
}

}  // namespace zov::speech
