// Cohere languages and prompts.
#include "speech/asr/cohere/config.hpp"

#include <iterator>

namespace zov::speech::CohereAsrConfig {

namespace {
struct Row {
    const char* code;
    const char* name;
    std::int64_t tokenId;
};
constexpr Row kLanguages[] = {
    {"en", "English", 62},   {"fr", "French", 69},  {"de", "German", 76},     {"es", "Spanish", 169},
    {"it", "Italian", 97},   {"pt", "Portuguese", 149}, {"nl", "Dutch", 60},  {"pl", "Polish", 148},
    {"el", "Greek", 77},     {"ar", "Arabic", 28},  {"ja", "Japanese", 98},   {"zh", "Chinese", 50},
    {"vi", "Vietnamese", 194}, {"ko", "Korean", 110},
};
}  // namespace

std::optional<Language> Language::fromRawValue(std::string_view code) {
    for (int i = 0; i < static_cast<int>(std::size(kLanguages)); ++i)
        if (code == kLanguages[i].code) return Language(static_cast<Case>(i));
    return std::nullopt;
}

const std::vector<Language>& Language::allCases() {
    static const std::vector<Language> all = [] {
        std::vector<Language> v;
        for (int i = 0; i < static_cast<int>(std::size(kLanguages)); ++i) v.emplace_back(static_cast<Case>(i));
        return v;
    }();
    return all;
}

std::string Language::rawValue() const { return kLanguages[case_].code; }
std::string Language::englishName() const { return kLanguages[case_].name; }
std::int64_t Language::tokenId() const { return kLanguages[case_].tokenId; }

std::vector<std::int64_t> Language::promptSequence() const {
    using namespace SpecialTokens;
    return {wordBoundary, startOfContext, startToken, emoUndefined, tokenId(), tokenId(), pnc, noitn, notimestamp, nodiarize};
}

}  // namespace zov::speech::CohereAsrConfig
