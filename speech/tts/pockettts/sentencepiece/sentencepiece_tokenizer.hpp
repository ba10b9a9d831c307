#pragma once
// Unigram subword tokenizer over a model file read by a protocol-buffers
// reader of our own. Text in, piece ids out; there is no decoding.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/error.hpp"

namespace zov::speech {

namespace SentencePieceProto {

enum class PieceType : int { normal = 1, unknown = 2, control = 3, userDefined = 4, unused = 5, byte = 6 };

struct Piece {
    std::string piece;
    float score = 0.0f;
    PieceType type = PieceType::normal;
};

struct Model {
    std::vector<Piece> pieces;
    bool byteFallback = false;
};

class ParseError : public zov::Error {
public:
    enum class Case { invalidData, unexpectedEnd, invalidUtf8 };
    explicit ParseError(Case kind);
    Case kind() const { return kind_; }

private:
    Case kind_;
};

Model parseModel(std::string_view bytes);

// One varint at `offset` (advanced), never reading at or past `count`.
std::uint64_t readVarint(const std::uint8_t* bytes, std::size_t count, std::size_t& offset);

}  // namespace SentencePieceProto

class SentencePieceTokenizer {
public:
    explicit SentencePieceTokenizer(std::string_view modelData);

    std::vector<std::int64_t> encode(std::string_view text) const;

    const std::vector<float>& scores() const { return tables_->scores; }
    std::size_t maxPieceLength() const { return tables_->maxPieceLength; }
    std::optional<std::int64_t> unknownId() const { return tables_->unknownId; }
    float unknownScore() const { return tables_->unknownScore; }
    std::optional<std::int64_t> idOf(const std::u32string& piece) const;

private:
    struct Tables {
        std::vector<float> scores;
        std::unordered_map<std::u32string, std::int64_t> pieceToId;
        std::size_t maxPieceLength = 0;
        std::unordered_map<std::uint8_t, std::int64_t> byteToId;
        std::optional<std::int64_t> unknownId;
        float unknownScore = -10.0f;
    };
    // Immutable once built; copies share it.
    std::shared_ptr<const Tables> tables_;

    std::vector<std::int64_t> viterbiDecode(const std::u32string& prepared) const;
    // Ids of the scalar's UTF-8 bytes, or nothing when one byte has no piece.
    std::optional<std::vector<std::int64_t>> byteFallbackIds(char32_t scalar) const;
};

}  // namespace zov::speech
