#include "speech/tts/kokoro/frontends/japanese/mecab_dictionary.hpp"

#include <cstring>
#include <fstream>
#include <limits>

#include "platform/base/error.hpp"
#include "platform/text/text.hpp"
#include "speech/tts/kokoro/shared/kokoro_types.hpp"

namespace zov::speech {

namespace {

constexpr std::int64_t kHeaderSize = 72;
constexpr std::int64_t kCharMapWords = 65535;
constexpr std::int64_t kCharBinFixedSize = 4 + 4 * kCharMapWords;  // plus 32 bytes per category

std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw zov::Error("cannot read " + path.string());
    const std::streamoff size = in.tellg();
    if (size < 0) throw zov::Error("cannot read " + path.string());
    std::string data(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    if (size > 0 && !in.read(data.data(), size)) throw zov::Error("cannot read " + path.string());
    return data;
}

std::uint32_t u32(std::string_view d, std::int64_t at) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(d[static_cast<std::size_t>(at + k)]);
    return v;
}

std::uint16_t u16(std::string_view d, std::int64_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(d[static_cast<std::size_t>(at)]) |
                                      (static_cast<unsigned char>(d[static_cast<std::size_t>(at + 1)]) << 8));
}

std::int16_t i16(std::string_view d, std::int64_t at) { return static_cast<std::int16_t>(u16(d, at)); }

[[noreturn]] void fail(std::string message) { throw KokoroAneError::modelNotLoaded(std::move(message)); }

std::int64_t size(std::string_view d) { return static_cast<std::int64_t>(d.size()); }

}  // namespace

// ---- Validation ----

void JapaneseMecabDictionary::validateLexicon(std::string_view d, std::string_view name) {
    const std::string n(name);
    if (size(d) < kHeaderSize) fail("MeCab dictionary " + n + " is truncated");
    const auto word = [&](int i) { return u32(d, 4 * i); };
    if (word(1) != 102) fail("MeCab dictionary " + n + " has version " + std::to_string(word(1)) + ", expected 102");
    const std::uint32_t darts = word(6), tokens = word(7), features = word(8);
    if (word(3) == 0 || word(4) == 0 || word(5) == 0 || darts == 0 || tokens == 0 || features == 0 || darts % 8 != 0 ||
        tokens % 16 != 0)
        fail("MeCab dictionary " + n + " has an empty section");
    const std::int64_t expected = kHeaderSize + std::int64_t{darts} + std::int64_t{tokens} + std::int64_t{features};
    if (size(d) != expected)
        fail("MeCab dictionary " + n + " is " + std::to_string(d.size()) + " bytes, header implies " +
             std::to_string(expected));
}

void JapaneseMecabDictionary::validateCharCategories(std::string_view d) {
    if (d.size() <= 3) fail("MeCab char.bin is truncated");
    const std::uint32_t count = u32(d, 0);
    if (count == 0 || size(d) != 32 * std::int64_t{count} + kCharBinFixedSize)
        fail("MeCab char.bin is " + std::to_string(d.size()) + " bytes with " + std::to_string(count) + " categories");
}

void JapaneseMecabDictionary::validateConnectionMatrix(std::string_view d) {
    if (d.size() <= 3) fail("MeCab matrix.bin is truncated");
    const std::int64_t l = u16(d, 0), r = u16(d, 2);
    if (l == 0 || r == 0 || size(d) != 4 + 2 * l * r)
        fail("MeCab matrix.bin is " + std::to_string(d.size()) + " bytes for " + std::to_string(l) + "×" +
             std::to_string(r) + " contexts");
}

void JapaneseMecabDictionary::validateAsset(std::string_view named, const std::filesystem::path& at) {
    const std::string data = readWhole(at);
    if (named == "sys.dic" || named == "unk.dic") validateLexicon(data, named);
    else if (named == "char.bin") validateCharCategories(data);
    else if (named == "matrix.bin") validateConnectionMatrix(data);
    else if (data.empty()) fail("Japanese G2P asset " + std::string(named) + " is empty");
}

// ---- Lexicon ----

JapaneseMecabDictionary::Lexicon::Lexicon(const std::filesystem::path& url) : data_(readWhole(url)) {
    validateLexicon(data_, url.filename().string());
    const auto word = [&](int i) { return std::int64_t{u32(data_, 4 * i)}; };
    leftSize = word(4);
    rightSize = word(5);
    dartsUnits = word(6) / 8;
    tokensOffset = kHeaderSize + word(6);
    tokenCount = word(7) / 16;
    featuresOffset = tokensOffset + word(7);
    featuresLength = word(8);
}

JapaneseMecabDictionary::Lexicon::Unit JapaneseMecabDictionary::Lexicon::unit(std::int64_t i) const {
    if (i < 0 || i >= dartsUnits) return {0, std::numeric_limits<std::uint32_t>::max()};  // matches nothing
    const std::int64_t at = dartsOffset + 8 * i;
    return {static_cast<std::int32_t>(u32(data_, at)), u32(data_, at + 4)};
}

JapaneseMecabDictionary::Lexicon::Token JapaneseMecabDictionary::Lexicon::token(std::int64_t i) const {
    if (i < 0 || i >= tokenCount) return {};
    const std::int64_t at = tokensOffset + 16 * i;
    return {u16(data_, at), u16(data_, at + 2), i16(data_, at + 6), u32(data_, at + 8)};
}

std::vector<std::pair<std::int64_t, std::int64_t>> JapaneseMecabDictionary::Lexicon::commonPrefixSearch(
    std::string_view bytes, std::size_t from) const {
    std::vector<std::pair<std::int64_t, std::int64_t>> found;
    if (dartsUnits < 1) return found;
    std::int64_t node = unit(0).base;
    // A node with a value: unit `node` checks back to itself and holds a negative base.
    const auto collect = [&](std::int64_t length) {
        if (node < 0 || node >= dartsUnits) return true;
        const Unit u = unit(node);
        if (std::int64_t{u.check} != node || u.base >= 0) return true;
        if (u.base == std::numeric_limits<std::int32_t>::min()) return false;  // not a value this format can hold
        found.emplace_back(-std::int64_t{u.base} - 1, length);
        return true;
    };
    const std::int64_t end = static_cast<std::int64_t>(bytes.size());
    for (std::int64_t i = static_cast<std::int64_t>(from); i < end; ++i) {
        if (!collect(i - static_cast<std::int64_t>(from))) return found;
        const std::int64_t t = node + static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
        if (t < -1 || t + 1 >= dartsUnits) return found;
        const Unit next = unit(t + 1);
        if (std::int64_t{next.check} != node) return found;
        node = next.base;
    }
    if (static_cast<std::int64_t>(from) <= end) collect(end - static_cast<std::int64_t>(from));
    return found;
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(std::string_view bytes,
                                                                                       std::size_t from) const {
    std::vector<Entry> out;
    for (const auto& [value, length] : commonPrefixSearch(bytes, from)) {
        const std::int64_t n = value & 0xFF;
        const std::int64_t first = value >> 8;
        for (std::int64_t j = 0; j < n; ++j) {
            if (first + j >= tokenCount) continue;
            const Token t = token(first + j);
            out.push_back({length, t.leftID, t.rightID, t.cost, t.featureOffset});
        }
    }
    return out;
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entriesForExactKey(
    std::string_view key) const {
    std::vector<Entry> out;
    for (auto& e : entries(key, 0)) {
        if (e.byteLength == static_cast<std::int64_t>(key.size())) out.push_back(e);
    }
    return out;
}

JapaneseMecabDictionary::Feature JapaneseMecabDictionary::Lexicon::feature(std::int64_t at) const {
    if (at < 0 || at >= featuresLength) return {};
    const std::string_view area(data_.data() + featuresOffset, static_cast<std::size_t>(featuresLength));
    std::string_view textBytes = area.substr(static_cast<std::size_t>(at));
    textBytes = textBytes.substr(0, textBytes.find('\0'));
    const std::string decoded = text::sanitizeUtf8(textBytes);
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = decoded.find(',', start);
        fields.push_back(decoded.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    const auto field = [&](std::size_t k) {
        return k < fields.size() && fields[k] != "*" ? fields[k] : std::string();
    };
    return {field(1), field(2)};
}

// ---- Dictionary ----

namespace {

std::string readValidated(const std::filesystem::path& path, void (*validate)(std::string_view)) {
    std::string data = readWhole(path);
    validate(data);
    return data;
}

}  // namespace

JapaneseMecabDictionary::JapaneseMecabDictionary(const std::filesystem::path& directory)
    : system_(directory / "sys.dic"),
      unknown_(directory / "unk.dic"),
      charData_(readValidated(directory / "char.bin", validateCharCategories)),
      matrix_(readValidated(directory / "matrix.bin", validateConnectionMatrix)) {
    const std::uint32_t count = u32(charData_, 0);
    categoryNames_.reserve(count);
    for (std::uint32_t k = 0; k < count; ++k) {
        std::string_view name(charData_.data() + 4 + 32 * std::size_t{k}, 32);
        name = name.substr(0, name.find('\0'));
        categoryNames_.push_back(text::sanitizeUtf8(name));
    }
    charMapOffset_ = 4 + 32 * std::int64_t{count};
    leftSize_ = u16(matrix_, 0);
    rightSize_ = u16(matrix_, 2);
    for (const Lexicon* lexicon : {&system_, &unknown_}) {
        if (lexicon->leftSize != leftSize_ || lexicon->rightSize != rightSize_)
            fail("MeCab dictionary contexts " + std::to_string(lexicon->leftSize) + "×" +
                 std::to_string(lexicon->rightSize) + " do not match matrix.bin " + std::to_string(leftSize_) + "×" +
                 std::to_string(rightSize_));
    }
}

JapaneseMecabDictionary::CharInfo JapaneseMecabDictionary::charInfo(char32_t c) const {
    const std::int64_t index = c >= 0xFFFF ? 0 : static_cast<std::int64_t>(c);
    const std::uint32_t w = u32(charData_, charMapOffset_ + 4 * index);
    return {w & 0x3FFFFu, (w >> 18) & 0xFFu, (w >> 26) & 0xFu, ((w >> 30) & 1u) != 0, ((w >> 31) & 1u) != 0};
}

std::string JapaneseMecabDictionary::categoryName(std::int64_t number) const {
    if (number < 0 || number >= static_cast<std::int64_t>(categoryNames_.size())) return "DEFAULT";
    return categoryNames_[static_cast<std::size_t>(number)];
}

std::int64_t JapaneseMecabDictionary::connectionCost(std::int64_t left, std::int64_t right) const {
    if (left < 0 || right < 0 || left >= leftSize_ || right >= rightSize_) return 0;
    return i16(matrix_, 4 + 2 * (left + leftSize_ * right));
}

std::size_t JapaneseMecabDictionary::byteSize() const {
    return system_.byteSize() + unknown_.byteSize() + charData_.size() + matrix_.size();
}

}  // namespace zov::speech
