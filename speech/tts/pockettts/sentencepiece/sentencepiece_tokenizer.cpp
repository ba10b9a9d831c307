#include "speech/tts/pockettts/sentencepiece/sentencepiece_tokenizer.hpp"

#include <cstring>
#include <limits>

#include "platform/text/text.hpp"

namespace zov::speech {

namespace SentencePieceProto {

namespace {

const char* describe(ParseError::Case kind) {
    switch (kind) {
        case ParseError::Case::invalidData: return "invalid data";
        case ParseError::Case::unexpectedEnd: return "unexpected end";
        case ParseError::Case::invalidUtf8: return "invalid UTF-8";
    }
    return "";
}

[[noreturn]] void fail(ParseError::Case kind) { throw ParseError(kind); }

struct Reader {
    const std::uint8_t* bytes;
    std::size_t end;  // end of the enclosing message

    // Moves past `n` bytes, never beyond the enclosing message.
    void skip(std::size_t& offset, std::uint64_t n) const {
        if (n > end - offset) fail(ParseError::Case::unexpectedEnd);
        offset += static_cast<std::size_t>(n);
    }

    void skipField(std::size_t& offset, std::uint64_t wireType) const {
        switch (wireType) {
            case 0: readVarint(bytes, end, offset); break;
            case 1: skip(offset, 8); break;
            case 2: skip(offset, length(offset)); break;
            case 5: skip(offset, 4); break;
            default: fail(ParseError::Case::invalidData);
        }
    }

    // A length prefix; no byte count can reach 2^63.
    std::uint64_t length(std::size_t& offset) const {
        const std::uint64_t n = readVarint(bytes, end, offset);
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            fail(ParseError::Case::invalidData);
        if (n > end - offset) fail(ParseError::Case::unexpectedEnd);
        return n;
    }

    std::uint64_t wireTypeAt(std::size_t& offset, std::uint64_t& field) const {
        const std::uint64_t tag = readVarint(bytes, end, offset);
        field = tag >> 3;
        const std::uint64_t wire = tag & 7;
        if (wire == 3 || wire == 4 || wire == 6 || wire == 7) fail(ParseError::Case::invalidData);
        return wire;
    }
};

Piece parsePiece(const std::uint8_t* bytes, std::size_t start, std::size_t end) {
    Piece piece;
    const Reader r{bytes, end};
    std::size_t offset = start;
    while (offset < end) {
        std::uint64_t field = 0;
        const std::uint64_t wire = r.wireTypeAt(offset, field);
        if (field == 1 && wire == 2) {
            const auto n = static_cast<std::size_t>(r.length(offset));
            std::string_view text(reinterpret_cast<const char*>(bytes + offset), n);
            if (!zov::text::isValidUtf8(text)) fail(ParseError::Case::invalidUtf8);
            piece.piece.assign(text);
            offset += n;
        } else if (field == 2 && wire == 5) {
            if (end - offset < 4) fail(ParseError::Case::unexpectedEnd);
            const std::uint32_t bits = std::uint32_t(bytes[offset]) | std::uint32_t(bytes[offset + 1]) << 8 |
                                       std::uint32_t(bytes[offset + 2]) << 16 | std::uint32_t(bytes[offset + 3]) << 24;
            std::memcpy(&piece.score, &bits, 4);
            offset += 4;
        } else if (field == 3 && wire == 0) {
            const std::uint64_t raw = readVarint(bytes, end, offset);
            piece.type = raw >= 1 && raw <= 6 ? static_cast<PieceType>(raw) : PieceType::normal;
        } else {
            r.skipField(offset, wire);
        }
    }
    return piece;
}

bool parseByteFallback(const std::uint8_t* bytes, std::size_t start, std::size_t end) {
    bool on = false;
    const Reader r{bytes, end};
    std::size_t offset = start;
    while (offset < end) {
        std::uint64_t field = 0;
        const std::uint64_t wire = r.wireTypeAt(offset, field);
        if (field == 35 && wire == 0)
            on = readVarint(bytes, end, offset) != 0;
        else
            r.skipField(offset, wire);
    }
    return on;
}

}  // namespace

ParseError::ParseError(Case kind) : zov::Error(describe(kind)), kind_(kind) {}

std::uint64_t readVarint(const std::uint8_t* bytes, std::size_t count, std::size_t& offset) {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        if (offset >= count) throw ParseError(ParseError::Case::unexpectedEnd);
        const std::uint8_t b = bytes[offset++];
        if (i == 9) {
            if (b & 0x80) throw ParseError(ParseError::Case::invalidData);
            return value | (std::uint64_t(b & 1) << 63);
        }
        value |= std::uint64_t(b & 0x7f) << (7 * i);
        if (!(b & 0x80)) return value;
    }
    return value;
}

Model parseModel(std::string_view data) {
    Model model;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    const Reader r{bytes, data.size()};
    std::size_t offset = 0;
    while (offset < data.size()) {
        std::uint64_t field = 0;
        const std::uint64_t wire = r.wireTypeAt(offset, field);
        if ((field == 1 || field == 2) && wire == 2) {
            const auto n = static_cast<std::size_t>(r.length(offset));
            if (field == 1)
                model.pieces.push_back(parsePiece(bytes, offset, offset + n));
            else
                model.byteFallback = parseByteFallback(bytes, offset, offset + n);
            offset += n;
        } else {
            r.skipField(offset, wire);
        }
    }
    return model;
}

}  // namespace SentencePieceProto

namespace {
constexpr char32_t kSpaceMark = U'\u2581';
constexpr std::int64_t kUnknownMark = -1;

int hexDigit(char32_t c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    return -1;
}
}  // namespace

SentencePieceTokenizer::SentencePieceTokenizer(std::string_view modelData) {
    using SentencePieceProto::PieceType;
    const SentencePieceProto::Model model = SentencePieceProto::parseModel(modelData);
    auto t = std::make_shared<Tables>();
    t->scores.reserve(model.pieces.size());
    t->pieceToId.reserve(model.pieces.size());
    std::optional<float> lowestNormal;
    for (std::size_t i = 0; i < model.pieces.size(); ++i) {
        const auto& p = model.pieces[i];
        const auto id = static_cast<std::int64_t>(i);
        float score = p.score;
        switch (p.type) {
            case PieceType::normal:
            case PieceType::userDefined: {
                std::u32string text = zov::text::toUtf32(p.piece);
                if (p.type == PieceType::userDefined)
                    score = 0.1f * (static_cast<float>(p.piece.size()) - 1.0f);
                else
                    lowestNormal = lowestNormal ? std::min(*lowestNormal, score) : score;
                t->maxPieceLength = std::max(t->maxPieceLength, text.size());
                t->pieceToId[std::move(text)] = id;
                break;
            }
            case PieceType::unknown:
                if (!t->unknownId) t->unknownId = id;
                break;
            case PieceType::byte:
                if (model.byteFallback) {
                    const std::u32string text = zov::text::toUtf32(p.piece);
                    if (text.size() == 6 && text.compare(0, 3, U"<0x") == 0 && text[5] == U'>') {
                        const int hi = hexDigit(text[3]), lo = hexDigit(text[4]);
                        if (hi >= 0 && lo >= 0) t->byteToId[static_cast<std::uint8_t>(hi * 16 + lo)] = id;
                    }
                }
                break;
            case PieceType::control:
            case PieceType::unused: break;
        }
        t->scores.push_back(score);
    }
    t->unknownScore = lowestNormal ? *lowestNormal - 10.0f : -10.0f;
    tables_ = std::move(t);
}

std::optional<std::int64_t> SentencePieceTokenizer::idOf(const std::u32string& piece) const {
    const auto it = tables_->pieceToId.find(piece);
    if (it == tables_->pieceToId.end()) return std::nullopt;
    return it->second;
}

std::vector<std::int64_t> SentencePieceTokenizer::encode(std::string_view text) const {
    if (text.empty()) return {};
    std::u32string prepared(1, kSpaceMark);
    for (char32_t c : zov::text::toUtf32(text)) prepared += c == U' ' ? kSpaceMark : c;
    return viterbiDecode(prepared);
}

std::optional<std::vector<std::int64_t>> SentencePieceTokenizer::byteFallbackIds(char32_t scalar) const {
    const std::string utf8 = zov::text::fromCodePoint(scalar);
    std::vector<std::int64_t> ids;
    ids.reserve(utf8.size());
    for (char c : utf8) {
        const auto it = tables_->byteToId.find(static_cast<std::uint8_t>(c));
        if (it == tables_->byteToId.end()) return std::nullopt;
        ids.push_back(it->second);
    }
    return ids;
}

std::vector<std::int64_t> SentencePieceTokenizer::viterbiDecode(const std::u32string& s) const {
    const Tables& t = *tables_;
    const std::size_t n = s.size();
    constexpr float negInf = -std::numeric_limits<float>::infinity();
    std::vector<float> best(n + 1, negInf);
    std::vector<std::pair<std::int64_t, std::size_t>> back(n + 1, {kUnknownMark, 0});
    best[0] = 0.0f;
    std::u32string candidate;
    for (std::size_t i = 0; i < n; ++i) {
        if (best[i] == negInf) continue;  // unreachable start (cannot happen: unknown steps reach every position)
        bool singleFound = false;
        const std::size_t longest = std::min(t.maxPieceLength, n - i);
        for (std::size_t len = 1; len <= longest; ++len) {
            candidate.assign(s, i, len);
            const auto it = t.pieceToId.find(candidate);
            if (it == t.pieceToId.end()) continue;
            if (len == 1) singleFound = true;
            const float total = best[i] + t.scores[static_cast<std::size_t>(it->second)];
            if (total > best[i + len]) {
                best[i + len] = total;
                back[i + len] = {it->second, i};
            }
        }
        if (!singleFound) {
            const float total = best[i] + t.unknownScore;
            if (total > best[i + 1]) {
                best[i + 1] = total;
                back[i + 1] = {kUnknownMark, i};
            }
        }
    }
    // Collected from the end; byte groups are pushed reversed so the final
    // reversal puts them in byte order.
    std::vector<std::int64_t> ids;
    bool inUnknownRun = false;
    for (std::size_t pos = n; pos > 0;) {
        const auto [id, start] = back[pos];
        if (id != kUnknownMark) {
            ids.push_back(id);
            inUnknownRun = false;
        } else if (auto bytes = t.byteToId.empty() ? std::nullopt : byteFallbackIds(s[start])) {
            ids.insert(ids.end(), bytes->rbegin(), bytes->rend());
            inUnknownRun = false;
        } else {
            if (!inUnknownRun && t.unknownId) ids.push_back(*t.unknownId);
            inUnknownRun = true;
        }
        pos = start;
    }
    return {ids.rbegin(), ids.rend()};
}

}  // namespace zov::speech
