#include "speech/tts/kokoro/frontends/mandarin/bert_tokenizer.hpp"

#include <stdexcept>

#include "platform/text/text.hpp"
#include "speech/tts/kokoro/frontends/mandarin/characters.hpp"

namespace zov::speech {

MandarinBertTokenizer::LoadError::LoadError(Kind kind, std::string payload, std::string description)
    : zov::Error(std::move(description)), kind_(kind), payload_(std::move(payload)) {}

MandarinBertTokenizer::LoadError MandarinBertTokenizer::LoadError::missingSpecialToken(std::string token) {
    std::string d = "BERT vocab is missing required special token '" + token + "'";
    return LoadError(Kind::missingSpecialToken, std::move(token), std::move(d));
}

MandarinBertTokenizer::LoadError MandarinBertTokenizer::LoadError::emptyVocab(const std::filesystem::path& file) {
    return LoadError(Kind::emptyVocab, file.string(), "BERT vocab at " + file.string() + " is empty");
}

MandarinBertTokenizer::MandarinBertTokenizer(std::unordered_map<std::string, std::int32_t> vocab)
    : vocab_(std::move(vocab)) {
    const auto id = [&](const char* token) {
        const auto it = vocab_.find(token);
        if (it == vocab_.end()) throw LoadError::missingSpecialToken(token);
        return it->second;
    };
    clsId_ = id("[CLS]");
    sepId_ = id("[SEP]");
    padId_ = id("[PAD]");
    unkId_ = id("[UNK]");
}

MandarinBertTokenizer MandarinBertTokenizer::load(const std::filesystem::path& vocabURL) {
    const std::string data = mandarin::readWholeFile(vocabURL);
    if (!text::isValidUtf8(data))
        throw zov::Error("The file \"" + vocabURL.filename().string() + "\" couldn't be read as UTF-8 text.");
    if (data.empty()) throw LoadError::emptyVocab(vocabURL);
    std::unordered_map<std::string, std::int32_t> vocab;
    std::int32_t line = 0;
    std::size_t p = 0;
    while (p < data.size()) {
        std::size_t end = data.find('\n', p);
        const bool last = end == std::string::npos;
        if (last) end = data.size();
        std::string_view token(data.data() + p, end - p);
        if (!last && !token.empty() && token.back() == '\r') token.remove_suffix(1);
        vocab[std::string(token)] = line++;
        p = end + 1;
    }
    return MandarinBertTokenizer(std::move(vocab));
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(const std::vector<std::string>& chars, int maxLength) const {
    if (maxLength < 2) throw std::invalid_argument("a sentence needs room for [CLS] and [SEP]");
    Encoded out;
    const std::size_t kept = std::min(chars.size(), static_cast<std::size_t>(maxLength - 2));
    out.inputIds.reserve(static_cast<std::size_t>(maxLength));
    out.inputIds.push_back(clsId_);
    for (std::size_t i = 0; i < kept; ++i) {
        out.tokenPositionForChar.push_back(static_cast<int>(out.inputIds.size()));
        const auto it = vocab_.find(chars[i]);
        out.inputIds.push_back(it == vocab_.end() ? unkId_ : it->second);
    }
    out.inputIds.push_back(sepId_);
    out.attentionMask.assign(out.inputIds.size(), 1);
    out.inputIds.resize(static_cast<std::size_t>(maxLength), padId_);
    out.attentionMask.resize(static_cast<std::size_t>(maxLength), 0);
    out.tokenTypeIds.assign(static_cast<std::size_t>(maxLength), 0);
    return out;
}

}  // namespace zov::speech
