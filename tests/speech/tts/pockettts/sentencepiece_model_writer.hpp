#pragma once
// Writes tokenizer model files in their wire format for tests.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "speech/tts/pockettts/sentencepiece/sentencepiece_tokenizer.hpp"

namespace zov::test::spm {

inline std::string varint(std::uint64_t v) {
    std::string out;
    do {
        std::uint8_t b = v & 0x7f;
        v >>= 7;
        if (v) b |= 0x80;
        out += static_cast<char>(b);
    } while (v);
    return out;
}
inline std::string tag(int field, int wire) { return varint(std::uint64_t(field) << 3 | unsigned(wire)); }
inline std::string lengthDelimited(int field, const std::string& body) {
    return tag(field, 2) + varint(body.size()) + body;
}

inline std::string piece(const std::string& text, float score,
                         zov::speech::SentencePieceProto::PieceType type =
                             zov::speech::SentencePieceProto::PieceType::normal) {
    std::string score4(4, '\0');
    std::memcpy(score4.data(), &score, 4);  // little-endian host
    return lengthDelimited(1, lengthDelimited(1, text) + tag(2, 5) + score4 + tag(3, 0) + varint(int(type)));
}
inline std::string trainerSpec(bool byteFallback) { return lengthDelimited(2, tag(35, 0) + varint(byteFallback)); }

inline std::string bytePieces() {
    std::string out;
    char name[8];
    for (int b = 0; b < 256; ++b) {
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        out += piece(name, 0.0f, zov::speech::SentencePieceProto::PieceType::byte);
    }
    return out;
}

// One piece per printable ASCII character and the space mark: a text of n
// ASCII scalars costs n + 1 tokens.
inline std::string characterModel() {
    std::string out = piece("<unk>", 0, zov::speech::SentencePieceProto::PieceType::unknown) + piece("\u2581", -1);
    for (char c = '!'; c <= '~'; ++c) out += piece(std::string(1, c), -1);
    return out;
}

}  // namespace zov::test::spm
