#include "textnorm/grammar/writer_characters.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "textnorm/grammar/tag_parser.hpp"

namespace zov::textnorm {

char32_t lastChar(std::string_view s) {
    std::size_t at = s.size() - 1, len = 0;
    while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
    return decodeUtf8At(s, at, len);
}

std::vector<Restore> writerCharacters(const PlainText& plain, std::size_t writtenAt, std::string_view written,
                                      std::string_view spoken, std::optional<std::size_t> lead) {
    std::vector<Restore> out;
    auto keep = [&](std::size_t from, std::size_t to, std::size_t spokenAt) {
        for (std::size_t i = from, len = 0; i < to; i += len) {
            decodeUtf8At(written, i, len);
            if (len == 1 && written[i] != ' ' && !plain.kept(writtenAt + i))
                out.push_back({spokenAt + i - from, written[i], plain.writer(writtenAt + i, writtenAt + i + 1), writtenAt + i});
        }
    };
    if (lead) {
        keep(0, written.size(), *lead);
        return out;
    }
    auto common = [&](bool fromEnd) {
        std::size_t n = 0;
        while (n < written.size() && n < spoken.size() &&
               written[fromEnd ? written.size() - n - 1 : n] == spoken[fromEnd ? spoken.size() - n - 1 : n])
            ++n;
        return n;
    };
    const std::size_t head = common(false), tail = common(true);
    keep(0, head, 0);
    if (head + tail <= std::min(written.size(), spoken.size()))
        keep(written.size() - tail, written.size(), spoken.size() - tail);
    return out;
}

std::string punctuationInput(const PlainText& plain, const std::vector<bool>& shown, const std::vector<std::size_t>& readQuotes,
                             std::size_t b, std::size_t e) {
    auto read = [&](std::size_t i) { return std::find(readQuotes.begin(), readQuotes.end(), i) != readQuotes.end(); };
    if (!plain.changed()) {
        std::string out = plain.text().substr(b, e - b);
        for (auto it = readQuotes.rbegin(); it != readQuotes.rend(); ++it)
            if (*it >= b && *it < e) out.erase(*it - b, 1);
        return out;
    }
    std::string out;
    for (std::size_t i = b, len = 0; i < e; i += len) {
        decodeUtf8At(plain.text(), i, len);
        if (read(i)) continue;
        if (shown[i] || plain.kept(i))
            out.append(plain.text(), i, len);
        else
            out.append(plain.writer(i, i + len));
    }
    return out;
}

std::string restoreWriter(std::string spoken, const std::string& joined, const std::vector<Restore>& restores) {
    if (restores.empty()) return spoken;
    std::vector<std::pair<std::size_t, std::string_view>> at;  // where in `spoken`, what
    for (const auto& r : restores) {
        const auto before = std::count(joined.begin(), joined.begin() + static_cast<std::ptrdiff_t>(r.at), r.plain);
        if (std::count(joined.begin(), joined.end(), r.plain) != std::count(spoken.begin(), spoken.end(), r.plain))
            continue;
        std::size_t pos = spoken.find(r.plain);
        for (auto k = before; k > 0 && pos != std::string::npos; --k) pos = spoken.find(r.plain, pos + 1);
        if (pos != std::string::npos) at.emplace_back(pos, r.writer);
    }
    std::sort(at.begin(), at.end());
    for (auto it = at.rbegin(); it != at.rend(); ++it) spoken.replace(it->first, 1, it->second);
    return spoken;
}

}  // namespace zov::textnorm
