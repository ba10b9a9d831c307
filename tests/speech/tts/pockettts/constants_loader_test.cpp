#include "speech/tts/pockettts/constants_loader.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/speech/audio/fixtures.hpp"
#include "tests/speech/tts/pockettts/safetensors_writer.hpp"
#include "tests/speech/tts/pockettts/sentencepiece_model_writer.hpp"

namespace zov::speech::PocketTtsConstantsLoader {
namespace {

using zov::test::SafetensorsWriter;
using C = LoadError::Case;

struct Failure {
    C kind;
    std::string text;
    std::int64_t expected = 0, actual = 0;
    bool operator==(const Failure&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Failure& f) {
    return os << int(f.kind) << " '" << f.text << "' " << f.expected << "/" << f.actual;
}

template <class F>
Failure failure(F&& f) {
    try {
        f();
    } catch (const LoadError& e) {
        return {e.kind(), e.text(), e.expected(), e.actual()};
    }
    return {C::fileNotFound, "no failure"};
}

TEST(PocketTtsSafetensorsTest, ReadsEntriesAndSkipsMetadata) {
    SafetensorsWriter w;
    w.add("a", "F32", {2}, std::string(8, '\1')).add("b", "I64", {}, "");
    w.header()["__metadata__"] = {{"format", "pt"}};
    w.header()["note"] = "a string";
    w.header()["frac"] = {{"dtype", "F16"}, {"shape", {2.7}}, {"data_offsets", {8, 8}}};
    const std::string bytes = w.bytes();
    const auto t = parseSafetensors(bytes, "alba");
    ASSERT_EQ(t.size(), 3u);
    const std::int64_t start = std::int64_t(bytes.size()) - 8;
    EXPECT_EQ(t.at("a"), (SafetensorsTensor{"F32", {2}, start, 8}));
    EXPECT_EQ(t.at("b").byteCount, 0);
    EXPECT_EQ(t.at("frac").shape, std::vector<std::int64_t>{2});
    EXPECT_EQ(t.at("frac").byteOffset, start + 8);
}

TEST(PocketTtsSafetensorsTest, RefusesBadHeadersAndOffsets) {
    const auto entry = [](const std::string& value) {
        return SafetensorsWriter::withHeader("{\"t\":" + value + "}", std::string(16, '\0'));
    };
    std::string hugeHeader(16, '\0');
    hugeHeader[7] = '\x80';
    struct Row {
        std::string bytes;
        Failure expected;
    };
    const Row rows[] = {
        {"1234567", {C::invalidSize, "alba.safetensors: too small", 8, 7}},
        {hugeHeader, {C::invalidSize, "alba.safetensors: header length 9223372036854775808 exceeds Int.max",
                      std::numeric_limits<std::int64_t>::max(), 16}},
        {SafetensorsWriter::withHeader("{}", "").substr(0, 9), {C::invalidSize, "alba.safetensors: header overflow", 9, 2}},
        {SafetensorsWriter::withHeader("[1]", ""), {C::malformed, "alba.safetensors: header is not a JSON object"}},
        {entry("{\"dtype\":\"F32\",\"shape\":[1]}"), {C::malformed, "alba.safetensors: malformed entry 't'"}},
        {entry("{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[0,1,2]}"),
         {C::malformed, "alba.safetensors: malformed entry 't'"}},
        {entry("{\"dtype\":\"F32\",\"shape\":[\"x\"],\"data_offsets\":[0,4]}"),
         {C::malformed, "alba.safetensors: bad shape for 't'"}},
        {entry("{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[0,\"4\"]}"),
         {C::malformed, "alba.safetensors: bad offsets for 't'"}},
        {entry("{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[8,4]}"),
         {C::invalidSize, "alba.safetensors: negative span for 't'", 8, 4}},
        {entry("{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[-8,4]}"),
         {C::invalidSize, "alba.safetensors: negative offset for 't'", 0, -8}},
        {entry("{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[0,20]}"),
         {C::invalidSize, "alba.safetensors: tensor 't' overflows file", 79, 83}},
        {entry("{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[0,9223372036854775807]}"),
         {C::invalidSize, "alba.safetensors: tensor 't' overflows file", 96,
          std::numeric_limits<std::int64_t>::max()}},
        {entry("{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[0,18446744073709551615]}"),
         {C::malformed, "alba.safetensors: bad offsets for 't'"}},
    };
    for (const auto& r : rows) EXPECT_EQ(failure([&] { parseSafetensors(r.bytes, "alba"); }), r.expected);
    const auto json = failure([] { parseSafetensors(SafetensorsWriter::withHeader("{oops", ""), "alba"); });
    EXPECT_EQ(json.kind, C::malformed);
    EXPECT_EQ(json.text.rfind("alba.safetensors: header JSON parse failed: ", 0), 0u) << json.text;
}

TEST(PocketTtsSafetensorsTest, VoiceSnapshotsNeedContiguousWellShapedLayers) {
    const auto snapshot = parseVoiceSnapshot(SafetensorsWriter().voice(2, 3, 40).bytes(), "alba");
    EXPECT_EQ(snapshot.cacheSeqLen, 3);
    ASSERT_EQ(snapshot.layers.size(), 2u);
    EXPECT_EQ(snapshot.layers[1].offset, 41);
    EXPECT_EQ(snapshot.layers[1].cache.size(), 2u * 3 * 1024);
    EXPECT_EQ(snapshot.layers[1].cache.back(), 1.5f);

    const std::string stem = "transformer.layers.";
    auto gap = SafetensorsWriter().voice(2, 1, 0);
    gap.addFloats(stem + "3.self_attn/cache", {2, 1, 1, 16, 64}, std::vector<float>(2048))
        .addInt64(stem + "3.self_attn/offset", 0);
    auto differ = SafetensorsWriter().voice(1, 1, 0);
    differ.addFloats(stem + "1.self_attn/cache", {2, 1, 1, 16, 64}, std::vector<float>(2048));
    auto mismatch = SafetensorsWriter().voice(1, 2, 0);
    mismatch.addFloats(stem + "1.self_attn/cache", {2, 1, 1, 16, 64}, std::vector<float>(2048))
        .addInt64(stem + "1.self_attn/offset", 0);
    auto ignoredOnly = SafetensorsWriter();
    ignoredOnly.addFloats(stem + "x.self_attn/cache", {1}, {0}).addFloats(stem + "0.self_attn/cache2", {1}, {0});
    auto shortCache = SafetensorsWriter();
    shortCache.addFloats(stem + "0.self_attn/cache", {2, 1, 4, 16, 64}, std::vector<float>(100))
        .addInt64(stem + "0.self_attn/offset", 0);
    auto shortOffset = SafetensorsWriter();
    shortOffset.addFloats(stem + "0.self_attn/cache", {2, 1, 1, 16, 64}, std::vector<float>(2048))
        .add(stem + "0.self_attn/offset", "I64", {1}, "abc");
    auto badShape = SafetensorsWriter();
    badShape.addFloats(stem + "0.self_attn/cache", {2, 1, 1, 16, 32}, std::vector<float>(1024))
        .addInt64(stem + "0.self_attn/offset", 0);
    struct Row {
        std::string what;
        std::string bytes;
        Failure expected;
    };
    const Row rows[] = {
        {"gap", gap.bytes(), {C::invalidSize, "alba.safetensors: layer indices not contiguous (gap at 2)", 2, 3}},
        {"differ", differ.bytes(),
         {C::malformed, "alba.safetensors: cache/offset layer indices differ (caches: [0, 1], offsets: [0])"}},
        {"mismatch", mismatch.bytes(),
         {C::malformed,
          "alba.safetensors: cache shape mismatch at layer 1 ([2, 1, 1, 16, 64] vs [2, 1, 2, 16, 64])"}},
        {"ignored", ignoredOnly.bytes(),
         {C::invalidSize, "alba.safetensors: no transformer.layers.*.self_attn/cache entries", 1, 0}},
        {"short cache", shortCache.bytes(),
         {C::invalidSize, "alba.safetensors: layer 0 cache holds the wrong number of values", 8192, 100}},
        {"short offset", shortOffset.bytes(),
         {C::invalidSize, "alba.safetensors: layer 0 offset is too short", 8, 3}},
        {"bad shape", badShape.bytes(), {C::malformed, "alba.safetensors: unexpected cache shape [2, 1, 1, 16, 32]"}},
    };
    for (const auto& r : rows) EXPECT_EQ(failure([&] { parseVoiceSnapshot(r.bytes, "alba"); }), r.expected) << r.what;
}

class PocketTtsConstantsFolderTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(c()); }
    std::filesystem::path c() const { return dir_ / "constants_bin"; }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(c() / name, std::ios::binary) << bytes;
    }
    void writeAll() const {
        write("bos_emb.bin", std::string(130, '\0'));
        write("text_embed_table.bin", std::string(4096 * 3, '\0'));
        write("tokenizer.model", zov::test::spm::characterModel());
    }
    zov::test::TempDir dir_;
};

TEST_F(PocketTtsConstantsFolderTest, LoadsTheBundleAndChecksEachFile) {
    writeAll();
    auto bundle = load(dir_.path());
    EXPECT_EQ(bundle.bosEmbedding.size(), 32u);
    EXPECT_EQ(bundle.textEmbedTable.size(), 3u * 1024);
    EXPECT_FALSE(bundle.bosBeforeVoice);
    EXPECT_EQ(bundle.tokenizer.encode("ab").size(), 3u);

    write("bos_before_voice.bin", std::string(4096, '\0'));
    EXPECT_EQ(load(dir_.path()).bosBeforeVoice->size(), 1024u);

    struct Row {
        std::string file, bytes;
        Failure expected;
    };
    const Row rows[] = {
        {"bos_emb.bin", std::string(124, '\0'), {C::invalidSize, "bos_emb", 32, 31}},
        {"text_embed_table.bin", "abc", {C::invalidSize, "text_embed_table", 1024, 0}},
        {"text_embed_table.bin", std::string(4100, '\0'), {C::invalidSize, "text_embed_table", 1024, 1025}},
        {"bos_before_voice.bin", std::string(4092, '\0'), {C::invalidSize, "bos_before_voice", 1024, 1023}},
        {"tokenizer.model", std::string("\x3b", 1), {C::tokenizerLoadFailed, "invalid data"}},
    };
    for (const auto& r : rows) {
        writeAll();
        write(r.file, r.bytes);
        EXPECT_EQ(failure([&] { load(dir_.path()); }), r.expected) << r.file;
    }
    writeAll();
    std::filesystem::remove(c() / "tokenizer.model");
    EXPECT_EQ(failure([&] { load(dir_.path()); }), (Failure{C::fileNotFound, "tokenizer.model"}));
    std::filesystem::remove(c() / "bos_emb.bin");
    EXPECT_EQ(failure([&] { load(dir_.path()); }), (Failure{C::fileNotFound, "bos_emb"}));
}

TEST_F(PocketTtsConstantsFolderTest, VoiceNamesAreCleanedToAFileStem) {
    write("alba.safetensors", SafetensorsWriter().voice(2, 2, 7).bytes());
    const auto voice = loadVoice("../../al/ba", dir_.path());
    EXPECT_TRUE(voice.audioPrompt.empty());
    EXPECT_EQ(voice.promptLength, 0);
    ASSERT_TRUE(voice.cacheSnapshot);
    EXPECT_EQ(voice.cacheSnapshot->layers.size(), 2u);
    EXPECT_EQ(cleanVoiceName("Jos\u00E9_2 x!"), "Jos\u00E9_2x");
    EXPECT_EQ(failure([&] { loadVoice("../..!", dir_.path()); }), (Failure{C::fileNotFound, "invalid voice name: ../..!"}));
    EXPECT_EQ(failure([&] { loadVoice("marius", dir_.path()); }), (Failure{C::fileNotFound, "marius.safetensors"}));
}

}  // namespace
}  // namespace zov::speech::PocketTtsConstantsLoader
