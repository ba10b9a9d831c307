// Vocabulary files, encoding by scalar, raw and JSON voice packs, the style
// slice, and the owned multi-arrays both chains build their tensors with.
#include "speech/tts/kokoro/shared/vocab.hpp"

#include <gtest/gtest.h>

#include "platform/coreml/multi_array.hpp"
#include "speech/tts/kokoro/arrays.hpp"
#include "speech/tts/kokoro/shared/kokoro_types.hpp"
#include "tests/speech/tts/kokoro/fixtures.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace kt = zov::test::kokoro;
using Ids = std::vector<std::int32_t>;

template <class F>
std::string vocabFailure(F&& fn) {
    try {
        fn();
    } catch (const KokoroAneError& e) {
        return e.what();
    }
    return "no KokoroAneError";
}

TEST(KokoroVocab, LoadsOneCharacterIntegralMembersAndRefusesOthers) {
    test::TempDir dir;
    atomicWriteFile(dir / "vocab.json",
                    R"({"a": 1, "ab": 2, "b": "3", "ɪ": 4, "e\u0301": 5, "c": 2.0, "d": 2.5, "": 7, "x": -3})");
    const auto vocab = KokoroAneVocab::load(dir / "vocab.json");
    const KokoroAneVocab::Map expected = {{"a", 1}, {"ɪ", 4}, {"e\u0301", 5}, {"c", 2}, {"x", -3}};
    EXPECT_EQ(vocab.map(), expected);

    const struct {
        std::string content;
        std::string message;
    } bad[] = {
        {"[1, 2]", "KokoroAne vocab.json at " + (dir / "v.json").string() + " is malformed: expected top-level JSON object"},
        {R"({"a": 4294967296})", "KokoroAne vocab.json at " + (dir / "v.json").string() +
                                     " is malformed: id of 'a' is outside the 32-bit range"},
    };
    for (const auto& c : bad) {
        atomicWriteFile(dir / "v.json", c.content);
        EXPECT_EQ(vocabFailure([&] { KokoroAneVocab::load(dir / "v.json"); }), c.message);
    }
    EXPECT_EQ(vocabFailure([&] { KokoroAneVocab::load(dir / "none.json"); }),
              "KokoroAne vocab.json not found at " + (dir / "none.json").string() + ".");
    atomicWriteFile(dir / "v.json", "{not json");
    EXPECT_THROW(KokoroAneVocab::load(dir / "v.json"), std::exception);
}

TEST(KokoroVocab, EncodesScalarByScalarBetweenBoundaryIds) {
    const KokoroAneVocab vocab({{"a", 1}, {"ɪ", 4}, {"\u0301", 9}, {"e\u0301", 5}});
    const struct {
        std::string phonemes;
        Ids ids;
    } cases[] = {
        {"", {0, 0}},
        {"aɪ", {0, 1, 4, 0}},
        {"aza", {0, 1, 1, 0}},            // unknown scalars are dropped
        {"e\u0301", {0, 9, 0}},           // a two-scalar key never matches; the mark does alone
    };
    for (const auto& c : cases) EXPECT_EQ(vocab.encode(c.phonemes), c.ids) << c.phonemes;
    EXPECT_EQ(vocab.encode(std::string(510, 'a')).size(), 512u);
    EXPECT_EQ(vocabFailure([&] { vocab.encode(std::string(511, 'a')); }),
              "KokoroAne phoneme sequence has 511 characters (max 510).");
    EXPECT_EQ(KokoroAneVocab::phonemeLength("aɪ\u0301"), 3u);
}

TEST(KokoroVoicePack, ReadsRawAndJsonPacksAndSlicesRows) {
    test::TempDir dir;
    const std::string raw = kt::voicePackBytes(1);
    atomicWriteFile(dir / "v.bin", raw);
    const auto pack = KokoroAneVoicePack::load(dir / "v.bin");
    EXPECT_EQ(pack.binaryData(), raw);
    EXPECT_EQ(KokoroAneVoicePack::loadFromJSON(kt::voicePackJSON(1)).storage(), pack.storage());

    const struct {
        std::int64_t count;
        int row;
    } slices[] = {{0, 0}, {1, 0}, {2, 1}, {510, 509}, {1000, 509}};
    for (const auto& s : slices) {
        const auto style = pack.slice(s.count);
        ASSERT_EQ(style.styleTimbre.size(), 128u);
        ASSERT_EQ(style.styleS.size(), 128u);
        EXPECT_FLOAT_EQ(style.styleTimbre[0], float(kt::timbreOf(1, s.row))) << s.count;
        EXPECT_FLOAT_EQ(style.styleS[0], 0.5f);
    }

    atomicWriteFile(dir / "short.bin", raw.substr(4));
    EXPECT_EQ(vocabFailure([&] { KokoroAneVoicePack::load(dir / "short.bin"); }),
              "KokoroAne voice pack is invalid: expected 130560 fp32 elements, got 130559");
    atomicWriteFile(dir / "odd.bin", raw + "x");
    EXPECT_EQ(vocabFailure([&] { KokoroAneVoicePack::load(dir / "odd.bin"); }),
              "KokoroAne voice pack is invalid: file size 522241 is not a multiple of sizeof(Float)=4");
    EXPECT_EQ(vocabFailure([&] { KokoroAneVoicePack::load(dir / "none.bin"); }),
              "KokoroAne voice pack not found at " + (dir / "none.bin").string() + ".");

    auto json = nlohmann::json::parse(kt::voicePackJSON(0));
    json["511"] = std::vector<int>(3, 0);
    EXPECT_NO_THROW(KokoroAneVoicePack::loadFromJSON(json.dump()));
    json["37"].erase(0);
    EXPECT_EQ(vocabFailure([&] { KokoroAneVoicePack::loadFromJSON(json.dump()); }),
              "KokoroAne voice pack is invalid: JSON voice pack row 37 missing or not 256 numbers");
    EXPECT_EQ(vocabFailure([&] { KokoroAneVoicePack::loadFromJSON("[]"); }),
              "KokoroAne voice pack is invalid: JSON voice pack is not an object");
}

TEST(KokoroArrays, OwnedArraysAreAlignedZeroedAndCopiesKeepRowMajorOrder) {
    using platform::coreml::MLMultiArray;
    using Type = platform::coreml::MLMultiArrayDataType;
    const auto a = KokoroAneArrays::makeArray({1, 3}, Type::float16);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.dataPointer()) % 64, 0u);
    EXPECT_EQ(a.strides(), (platform::coreml::Strides{3, 1}));
    ASSERT_GE(a.byteLength(), 6u + KokoroAneArrays::kSpareBytes);
    const auto* bytes = static_cast<const unsigned char*>(a.dataPointer());
    for (std::size_t i = 0; i < 6 + KokoroAneArrays::kSpareBytes; ++i) ASSERT_EQ(bytes[i], 0) << i;

    // A float32 source with a padded row stride: not contiguous, copied element by element.
    MLMultiArray padded({2, 3}, Type::float32, {8, 1});
    for (int i = 0; i < 6; ++i) padded[i] = float(i + 1);
    EXPECT_FALSE(KokoroAneArrays::isContiguous(padded));
    const auto half = KokoroAneArrays::float16Array({2, 3}, padded);
    EXPECT_EQ(KokoroAneArrays::readFloats(half), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    // A unit dimension with any stride still counts as contiguous.
    EXPECT_TRUE(KokoroAneArrays::isContiguous(MLMultiArray({1, 3}, Type::float32, {99, 1})));

    const std::vector<std::int32_t> ints = {7, -2, 5};
    EXPECT_EQ(KokoroAneArrays::readFloats(KokoroAneArrays::int32Array({3}, ints)), (std::vector<float>{7, -2, 5}));
    const auto back = KokoroAneArrays::float32Array({3}, KokoroAneArrays::float16Array({3}, std::vector<float>{0.5f, 2, -1}));
    EXPECT_EQ(KokoroAneArrays::readFloats(back), (std::vector<float>{0.5f, 2, -1}));
}

}  // namespace
}  // namespace zov::speech
