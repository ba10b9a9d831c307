#include "speech/tts/kokoro/frontends/mandarin/pinyin_dict.hpp"

#include <algorithm>

#include "platform/text/text.hpp"
#include "speech/tts/kokoro/frontends/mandarin/characters.hpp"

namespace zov::speech {

namespace {

std::uint8_t byteAt(std::string_view d, std::size_t p) { return static_cast<std::uint8_t>(d[p]); }

// n readings from q on, each a length byte and that many UTF-8 bytes.
std::vector<std::string> readings(std::string_view d, std::size_t& q, unsigned n, const std::string& what) {
    std::vector<std::string> out;
    out.reserve(n);
    for (unsigned k = 0; k < n; ++k) {
        if (q >= d.size()) throw MandarinPinyinDict::LoadError::truncated(what);
        const std::size_t length = byteAt(d, q);
        if (q + 1 + length > d.size()) throw MandarinPinyinDict::LoadError::truncated(what + " payload");
        const std::string_view bytes = d.substr(q + 1, length);
        if (!text::isValidUtf8(bytes)) throw MandarinPinyinDict::LoadError::truncated(what + " utf8");
        out.emplace_back(bytes);
        q += 1 + length;
    }
    return out;
}

}  // namespace

MandarinPinyinDict::LoadError::LoadError(std::string where)
    : zov::Error("Mandarin G2P dict " + where + " is truncated"), where_(std::move(where)) {}

MandarinPinyinDict::LoadError MandarinPinyinDict::LoadError::truncated(std::string where) {
    return LoadError(std::move(where));
}

MandarinPinyinDict::MandarinPinyinDict(Phrases phrases, Singles singles)
    : phrases_(std::move(phrases)), singles_(std::move(singles)) {
    for (const auto& [key, _] : phrases_)
        maxPhraseCharCount_ = std::max(maxPhraseCharCount_, static_cast<int>(text::graphemeCount(key)));
}

MandarinPinyinDict::Singles MandarinPinyinDict::parseSingles(std::string_view d) {
    Singles out;
    std::size_t p = 0;
    while (p < d.size()) {
        if (p + 5 > d.size()) throw LoadError::truncated("singles");
        const std::uint32_t cp = byteAt(d, p) | byteAt(d, p + 1) << 8 | byteAt(d, p + 2) << 16 |
                                 static_cast<std::uint32_t>(byteAt(d, p + 3)) << 24;
        std::size_t q = p + 5;
        out[cp] = readings(d, q, byteAt(d, p + 4), "singles pinyin");
        p = q;
    }
    return out;
}

MandarinPinyinDict::Phrases MandarinPinyinDict::parsePhrases(std::string_view d) {
    Phrases out;
    std::size_t p = 0;
    while (p < d.size()) {
        if (p + 3 > d.size()) throw LoadError::truncated("phrases");
        const std::size_t k = byteAt(d, p) | byteAt(d, p + 1) << 8;
        if (p + 2 + k + 1 > d.size()) throw LoadError::truncated("phrases payload");
        const std::string_view key = d.substr(p + 2, k);
        if (!text::isValidUtf8(key)) throw LoadError::truncated("phrases utf8");
        std::size_t q = p + 3 + k;
        out[std::string(key)] = readings(d, q, byteAt(d, p + 2 + k), "phrases pinyin");
        p = q;
    }
    return out;
}

MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path& singlesURL,
                                            const std::filesystem::path& phrasesURL) {
    Singles singles = parseSingles(mandarin::readWholeFile(singlesURL));
    Phrases phrases = parsePhrases(mandarin::readWholeFile(phrasesURL));
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

}  // namespace zov::speech
