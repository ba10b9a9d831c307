#include "textnorm/grammar/writer_characters.hpp"

#include <algorithm>
#include <array>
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

std::string punctuationInput(const PlainText& plain, const std::vector<bool>& shown, const std::vector<std::size_t>& readSigns,
                             std::size_t b, std::size_t e) {
    // The signs are in the order of the text: one walk takes them out.
    auto sign = std::lower_bound(readSigns.begin(), readSigns.end(), b);
    auto read = [&](std::size_t i) {
        while (sign != readSigns.end() && *sign < i) ++sign;
        return sign != readSigns.end() && *sign == i;
    };
    std::string out;
    out.reserve(e - b);
    if (!plain.changed()) {
        for (std::size_t i = b; i < e; ++i)
            if (!read(i)) out.push_back(plain.text()[i]);
        return out;
    }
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
    // Each text is walked once, however many characters come back: the
    // count of each kind in both, and where each of a kind stands in
    // `spoken`.
    auto byte = [](char c) { return static_cast<unsigned char>(c); };
    std::array<std::size_t, 256> inJoined{}, inSpoken{};
    std::array<bool, 256> restored{};
    for (const auto& r : restores) restored[byte(r.plain)] = true;
    std::array<std::vector<std::size_t>, 256> places;
    for (char c : joined) ++inJoined[byte(c)];
    for (std::size_t i = 0; i < spoken.size(); ++i) {
        ++inSpoken[byte(spoken[i])];
        if (restored[byte(spoken[i])]) places[byte(spoken[i])].push_back(i);
    }
    std::vector<std::size_t> order(restores.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return restores[a].at < restores[b].at; });
    std::vector<std::pair<std::size_t, std::string_view>> at;  // where in `spoken`, what
    std::array<std::size_t, 256> before{};
    std::size_t counted = 0;
    for (const std::size_t k : order) {
        const auto& r = restores[k];
        for (; counted < r.at && counted < joined.size(); ++counted) ++before[byte(joined[counted])];
        const unsigned char kind = byte(r.plain);
        if (inJoined[kind] != inSpoken[kind]) continue;
        if (before[kind] < places[kind].size()) at.emplace_back(places[kind][before[kind]], r.writer);
    }
    std::sort(at.begin(), at.end());
    std::string out;
    out.reserve(spoken.size() + 2 * at.size());
    std::size_t copied = 0;
    for (const auto& [pos, writer] : at) {
        if (pos < copied) continue;  // one character comes back once
        out.append(spoken, copied, pos - copied);
        out.append(writer);
        copied = pos + 1;
    }
    out.append(spoken, copied, std::string::npos);
    return out;
}

}  // namespace zov::textnorm
