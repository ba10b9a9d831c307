#include "speech/tts/frontend/bpe.hpp"

#include <limits>

#include "platform/text/text.hpp"

namespace zov::speech::Bpe {

std::vector<std::string> merge(std::vector<std::string> parts, const RankMap& ranks) {
    std::string key;
    while (parts.size() >= 2) {
        std::size_t best = 0;
        std::int64_t bestRank = std::numeric_limits<std::int64_t>::max();
        bool found = false;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            key.assign(parts[i - 1]).append(" ").append(parts[i]);
            const auto it = ranks.find(key);
            if (it != ranks.end() && (!found || it->second < bestRank)) {
                found = true;
                bestRank = it->second;
                best = i;
            }
        }
        if (!found) break;
        parts[best - 1] += parts[best];
        parts.erase(parts.begin() + std::ptrdiff_t(best));
    }
    return parts;
}

const std::array<std::string, 256>& byteChars() {
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> t;
        char32_t next = 0x100;
        for (int b = 0; b < 256; ++b) {
            const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
            t[std::size_t(b)] = text::fromCodePoint(printable ? char32_t(b) : next++);
        }
        return t;
    }();
    return table;
}

}  // namespace zov::speech::Bpe
