#include "speech/tts/luxtts/tokenizer.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/text/text.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/tts/luxtts/errors.hpp"

namespace zov::speech {

namespace {

const AppLogger& logger() {
    static const AppLogger log("LuxTtsTokenizer");
    return log;
}

// A whole decimal integer with an optional sign, no spaces; false otherwise
// (also when it does not fit in 64 bits).
bool parseId(std::string_view s, std::int64_t& out) {
    std::size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) i = 1;
    if (i == s.size()) return false;
    std::uint64_t v = 0;
    const std::uint64_t limit = negative ? std::uint64_t(INT64_MAX) + 1 : std::uint64_t(INT64_MAX);
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        const unsigned d = unsigned(s[i] - '0');
        if (v > (limit - d) / 10) return false;
        v = v * 10 + d;
    }
    out = negative ? std::int64_t(0 - v) : std::int64_t(v);
    return true;
}

}  // namespace

LuxTtsTokenizer::LuxTtsTokenizer(const std::filesystem::path& url) {
    std::ifstream in(url, std::ios::binary);
    if (!in) throw LuxTtsError::tokenizerFailed("cannot read " + url.string() + ": " + std::strerror(errno));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    const std::string content = buffer.str();
    if (!text::isValidUtf8(content)) throw LuxTtsError::tokenizerFailed("cannot read " + url.string() + ": not UTF-8 text");

    std::size_t start = 0;
    while (start <= content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        const std::string_view line(content.data() + start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        const std::size_t tab = line.find('\t');
        std::int64_t id = 0;
        if (tab == std::string_view::npos || !parseId(line.substr(tab + 1), id))
            throw LuxTtsError::tokenizerFailed("malformed tokens.txt line: " + std::string(line));
        const std::string token(line.substr(0, tab));
        if (!tokenToId_.emplace(token, id).second) throw LuxTtsError::tokenizerFailed("duplicate token: " + token);
    }
    const auto pad = tokenToId_.find("_");
    if (pad == tokenToId_.end()) throw LuxTtsError::tokenizerFailed("tokens.txt has no pad token '_'");
    padId_ = pad->second;
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(std::string_view phonemes) const {
    std::vector<std::int64_t> ids;
    std::set<std::string> unknown;
    for (char32_t c : text::toUtf32(phonemes)) {
        const std::string symbol = text::fromCodePoint(c);
        const auto it = tokenToId_.find(symbol);
        if (it != tokenToId_.end()) ids.push_back(it->second);
        else unknown.insert(symbol);
    }
    if (!unknown.empty()) {
        std::string names;
        for (const auto& s : unknown) names += (names.empty() ? "" : " ") + s;
        logger().warning("Skipped OOV phoneme tokens: " + names);
    }
    return ids;
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(const std::vector<std::string>& tokens) const {
    std::vector<std::int64_t> ids;
    for (const auto& t : tokens)
        if (const auto it = tokenToId_.find(t); it != tokenToId_.end()) ids.push_back(it->second);
    return ids;
}

}  // namespace zov::speech
