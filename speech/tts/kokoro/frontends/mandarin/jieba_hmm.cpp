#include "speech/tts/kokoro/frontends/mandarin/jieba_hmm.hpp"

#include <cstring>
#include <limits>

#include "platform/text/text.hpp"
#include "speech/tts/kokoro/frontends/mandarin/characters.hpp"

namespace zov::speech {

namespace {

double floatAt(std::string_view d, std::size_t p) {
    std::uint32_t bits = 0;
    for (int k = 3; k >= 0; --k) bits = bits << 8 | static_cast<std::uint8_t>(d[p + static_cast<std::size_t>(k)]);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void putUint(std::string& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(v >> (8 * k) & 0xFF));
}

void putFloat(std::string& out, double v) {
    const float f = static_cast<float>(v);
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    putUint(out, bits);
}

std::string upperHex(std::uint32_t v) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    do {
        s.insert(s.begin(), digits[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    return s;
}

// Allowed predecessors of each state, in the order that decides ties.
constexpr std::array<std::array<int, 2>, 4> predecessors = {{{2, 3}, {1, 0}, {0, 1}, {3, 2}}};

}  // namespace

std::optional<JiebaHmmState> JiebaHmmStates::fromRawValue(int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<JiebaHmmState>(raw);
}

MandarinJiebaHmmTables::LoadError::LoadError(Kind kind, std::string name, std::string description,
                                             std::size_t expected, std::size_t actual)
    : zov::Error(std::move(description)), kind_(kind), name_(std::move(name)), expected_(expected), actual_(actual) {}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::truncated(std::string name) {
    std::string d = "Jieba HMM table " + name + " is truncated";
    return LoadError(Kind::truncated, std::move(name), std::move(d), 0, 0);
}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::wrongSize(std::string name, std::size_t expected,
                                                                               std::size_t actual) {
    std::string d = "Jieba HMM table " + name + " has size " + std::to_string(actual) + " bytes, expected " +
                    std::to_string(expected);
    return LoadError(Kind::wrongSize, std::move(name), std::move(d), expected, actual);
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(Row start, std::array<Row, 4> trans, std::map<char32_t, Row> emit)
    : start_(start), trans_(trans), emit_(std::move(emit)) {}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(std::string_view startData, std::string_view transData,
                                               std::string_view emitData) {
    if (startData.size() != 16) throw LoadError::wrongSize("start", 16, startData.size());
    if (transData.size() != 64) throw LoadError::wrongSize("trans", 64, transData.size());
    if (emitData.size() % 20 != 0) throw LoadError::truncated("emit (size not a multiple of 20)");
    for (std::size_t s = 0; s < 4; ++s) start_[s] = floatAt(startData, 4 * s);
    for (std::size_t from = 0; from < 4; ++from)
        for (std::size_t to = 0; to < 4; ++to) trans_[from][to] = floatAt(transData, 4 * (4 * from + to));
    for (std::size_t p = 0; p < emitData.size(); p += 20) {
        std::uint32_t cp = 0;
        for (int k = 3; k >= 0; --k) cp = cp << 8 | static_cast<std::uint8_t>(emitData[p + static_cast<std::size_t>(k)]);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) throw LoadError::truncated("emit codepoint U+" + upperHex(cp));
        Row row;
        for (std::size_t s = 0; s < 4; ++s) row[s] = floatAt(emitData, p + 4 + 4 * s);
        emit_[static_cast<char32_t>(cp)] = row;
    }
}

MandarinJiebaHmmTables MandarinJiebaHmmTables::load(const std::filesystem::path& directory) {
    const std::string start = mandarin::readWholeFile(directory / "jieba_hmm_start.bin");
    const std::string trans = mandarin::readWholeFile(directory / "jieba_hmm_trans.bin");
    const std::string emit = mandarin::readWholeFile(directory / "jieba_hmm_emit.bin");
    return MandarinJiebaHmmTables(start, trans, emit);
}

MandarinJiebaHmmTables::Encoded MandarinJiebaHmmTables::encoded() const {
    Encoded out;
    for (double v : start_) putFloat(out.start, v);
    for (const Row& row : trans_)
        for (double v : row) putFloat(out.trans, v);
    for (const auto& [cp, row] : emit_) {
        putUint(out.emit, static_cast<std::uint32_t>(cp));
        for (double v : row) putFloat(out.emit, v);
    }
    return out;
}

std::vector<std::string> MandarinJiebaHmm::segment(std::string_view text) const {
    const auto chars = mandarin::characters(text);
    const std::size_t n = chars.size();
    if (n == 0) return {};
    if (n == 1) return {std::string(text)};
    constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
    std::vector<std::array<double, 4>> v(n);
    std::vector<std::array<int, 4>> back(n, {0, 0, 0, 0});
    for (auto& row : v) row.fill(minusInfinity);
    const auto emission = [&](std::size_t t) -> MandarinJiebaHmmTables::Row {
        // A character of several scalars is never a key of the table.
        const std::u32string u = zov::text::toUtf32(chars[t]);
        if (u.size() == 1)
            if (auto it = tables_.emit().find(u[0]); it != tables_.emit().end()) return it->second;
        MandarinJiebaHmmTables::Row unknown;
        unknown.fill(MandarinJiebaHmmTables::unknownCharLogProb);
        return unknown;
    };
    const auto& start = tables_.start();
    const auto& trans = tables_.trans();
    {
        const auto e = emission(0);
        for (int s : {0, 3}) v[0][s] = start[s] + e[s];
        back[0] = {0, 1, 2, 3};
    }
    for (std::size_t t = 1; t < n; ++t) {
        const auto e = emission(t);
        for (int s = 0; s < 4; ++s) {
            double best = minusInfinity;
            int kept = predecessors[s][0];
            for (int p : predecessors[s]) {
                const double score = e[s] + (v[t - 1][p] + trans[p][s]);
                if (score > best) {
                    best = score;
                    kept = p;
                }
            }
            v[t][s] = best;
            back[t][s] = kept;
        }
    }
    std::vector<int> tags(n);
    tags[n - 1] = v[n - 1][2] >= v[n - 1][3] ? 2 : 3;
    for (std::size_t t = n - 1; t >= 1; --t) tags[t - 1] = back[t][tags[t]];
    std::vector<std::string> words;
    std::size_t w = 0;
    for (std::size_t t = 0; t < n; ++t) {
        if (tags[t] == 2 || tags[t] == 3) {
            // The allowed predecessors never put "single" after an open word;
            // should it happen, the open part still becomes a word of its own.
            const std::size_t from = tags[t] == 3 ? t : w;
            if (tags[t] == 3 && w < t) words.push_back(mandarin::joined(chars, w, t - w));
            words.push_back(mandarin::joined(chars, from, t - from + 1));
            w = t + 1;
        }
    }
    return words;
}

}  // namespace zov::speech
