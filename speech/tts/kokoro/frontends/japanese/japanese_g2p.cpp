#include "speech/tts/kokoro/frontends/japanese/japanese_g2p.hpp"

#include <fstream>
#include <sstream>

#include "platform/base/error.hpp"
#include "platform/text/text.hpp"
#include "speech/tts/kokoro/frontends/japanese/cutlet.hpp"
#include "speech/tts/kokoro/shared/kokoro_types.hpp"

namespace zov::speech {

namespace {

std::string readWordList(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw zov::Error("cannot read " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw zov::Error("cannot read " + path.string());
    std::string data = ss.str();
    if (!text::isValidUtf8(data)) throw zov::Error("cannot read " + path.string() + ": not valid UTF-8");
    return data;
}

// Trims White_Space that is not a line break (line breaks already split the text).
std::string trimLine(std::string_view line) {
    std::u32string u = text::toUtf32(line);
    std::size_t b = 0, e = u.size();
    while (b < e && text::isWhitespace(u[b])) ++b;
    while (e > b && text::isWhitespace(u[e - 1])) --e;
    return text::fromUtf32(u.substr(b, e - b));
}

}  // namespace

std::set<std::string> JapaneseG2P::parseWordList(std::string_view input) {
    std::set<std::string> words;
    std::u32string line;
    const auto finish = [&] {
        if (!line.empty()) words.insert(trimLine(text::fromUtf32(line)));
        line.clear();
    };
    const std::u32string u = text::toUtf32(input);
    for (std::size_t k = 0; k < u.size(); ++k) {
        const char32_t c = u[k];
        if (c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029) {
            finish();  // CR LF is one break; the empty piece between them is dropped anyway
        } else {
            line.push_back(c);
        }
    }
    finish();
    return words;
}

JapaneseG2P::JapaneseG2P(const std::filesystem::path& directory)
    : tokenizer_{std::make_shared<const JapaneseMecabDictionary>(directory)},
      dictionaryWords_(parseWordList(readWordList(directory / "ja_words.txt"))) {}

std::string JapaneseG2P::phonemize(std::string_view input) {
    std::lock_guard lock(mutex_);
    const std::string trimmed = text::trim(input);
    if (trimmed.empty()) throw KokoroAneError::inputProcessingFailed("Japanese G2P received empty text.");
    std::string out = JapaneseCutlet::phonemize(trimmed, tokenizer_, dictionaryWords_);
    if (out.empty())
        throw KokoroAneError::inputProcessingFailed("Japanese G2P produced no phonemes for '" + std::string(input) +
                                                    "'.");
    return out;
}

}  // namespace zov::speech
