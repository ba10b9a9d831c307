#include "speech/asr/multilingual/tokenizer.hpp"

namespace zov::speech {

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath,
                                                             std::set<std::int64_t> langTagTokenIds)
    : NemotronMultilingualTokenizer(Tokenizer(vocabPath), std::move(langTagTokenIds)) {}

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(Tokenizer base, std::set<std::int64_t> langTagTokenIds)
    : base_(std::move(base)), langTagTokenIds_(std::move(langTagTokenIds)) {}

std::string NemotronMultilingualTokenizer::stripAngleBrackets(const std::string& text) {
    if (text.size() > 1 && text.front() == '<' && text.back() == '>') return text.substr(1, text.size() - 2);
    return text;
}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(const std::vector<std::int64_t>& ids) const {
    NemotronMultilingualDecoded out;
    std::string joined;
    for (auto id : ids) {
        if (langTagTokenIds_.count(id)) {
            if (!out.detectedLanguage)
                if (auto piece = base_.piece(id)) out.detectedLanguage = stripAngleBrackets(*piece);
            continue;
        }
        if (auto piece = base_.piece(id)) joined += *piece;
    }
    const std::string text = Tokenizer::trimmingSpacesAndTabs(Tokenizer::replacingWordMarkers(std::move(joined)));
    out.text.reserve(text.size());
    for (char c : text)
        if (!(c == ' ' && !out.text.empty() && out.text.back() == ' ')) out.text.push_back(c);
    return out;
}

std::optional<std::int64_t> NemotronMultilingualTokenizer::langTagTokenId(const std::string& language) const {
    const std::string wanted = "<" + language + ">";
    for (auto id : langTagTokenIds_)
        if (base_.piece(id) == wanted) return id;
    return std::nullopt;
}

}  // namespace zov::speech
