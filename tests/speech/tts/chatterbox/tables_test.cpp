#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "speech/tts/chatterbox/constants.hpp"
#include "speech/tts/chatterbox/tables.hpp"
#include "tests/speech/tts/chatterbox/safetensors_bytes.hpp"
#include "tests/speech/tts/frontend/test_files.hpp"
#include "tests/speech/tts/pockettts/safetensors_writer.hpp"

namespace zov::speech {
namespace {

using test::SafetensorsWriter;

std::string tablesFailureOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const ChatterboxError& e) {
        return e.what();
    }
    return "no ChatterboxError";
}

const std::string M = "Chatterbox asset is malformed: ";

TEST(SafetensorsFileTest, HeaderFaultsNameTheFileOrEntry) {
    test::ScratchFolder dir("chatterbox");
    const auto lengthOnly = [](std::int64_t n) {
        std::string s(8, '\0');
        for (int i = 0; i < 8; ++i) s[std::size_t(i)] = char(std::uint64_t(n) >> (8 * i));
        return s;
    };
    const auto entry = [](const nlohmann::json& offsets) {
        return SafetensorsWriter::withHeader(
            nlohmann::json{{"t", {{"dtype", "F32"}, {"shape", {1}}, {"data_offsets", offsets}}}}.dump(),
            std::string(8, '\0'));
    };
    struct Case {
        std::string name, bytes, expected;
    } cases[] = {
        {"short.safetensors", std::string(7, '\0'), M + "short.safetensors: truncated header"},
        {"neg.safetensors", lengthOnly(-1) + "{}", M + "neg.safetensors: bad JSON header"},
        {"long.safetensors", lengthOnly(100) + "{}", M + "long.safetensors: bad JSON header"},
        {"list.safetensors", SafetensorsWriter::withHeader("[]", ""), M + "list.safetensors: bad JSON header"},
        {"rev.safetensors", entry({8, 4}), M + "rev.safetensors: entry t"},
        {"three.safetensors", entry({0, 4, 8}), M + "three.safetensors: entry t"},
        {"past.safetensors", entry({0, 9}), M + "past.safetensors: entry t"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tablesFailureOf([&] { SafetensorsFile f(dir.write(c.name, c.bytes)); }), c.expected) << c.name;

    // An empty header is the JSON reader's error, passed on as it is.
    EXPECT_THROW(SafetensorsFile(dir.write("zero.safetensors", lengthOnly(0))), nlohmann::json::parse_error);
    const SafetensorsFile empty(dir.write("meta.safetensors", SafetensorsWriter::withHeader(
                                                                  R"({"__metadata__":{"a":"b"}})", "")));
    EXPECT_TRUE(empty.entries().empty());
    EXPECT_EQ(tablesFailureOf([&] { empty.floatValues("x"); }), M + "missing tensor 'x'");
}

TEST(SafetensorsFileTest, TensorsReadWithTheirChecks) {
    test::ScratchFolder dir("chatterbox");
    std::vector<float> halfs(2454 * 4);
    for (std::size_t i = 0; i < halfs.size(); ++i) halfs[i] = float(i % 2048) * 0.5f - 3.0f;
    SafetensorsWriter w;
    w.add("h", "F16", {2454, 4}, test::f16Bytes(halfs))
        .add("ten", "F16", {10}, std::string(30, '\0'))
        .add("odd", "BF16", {10}, std::string(31, '\0'))
        .add("tok", "F32", {2}, std::string(8, '\0'))
        .add("ids", "I32", {3}, test::i32Bytes({-1, 7, 6562}))
        .add("scalar", "F32", {}, std::string(4, '\0'))
        .add("weird", "U8", {2}, std::string(2, '\0'));
    const SafetensorsFile f(dir.write("t.safetensors", w.bytes()));
    const auto t = f.table("h");
    EXPECT_EQ(t.rows, 2454);
    EXPECT_EQ(t.cols, 4);
    EXPECT_EQ(t.values, halfs);  // every value is a half float, so widening is exact
    EXPECT_EQ(f.int32Values("ids"), (std::vector<std::int32_t>{-1, 7, 6562}));
    const auto s = f.table("scalar");
    EXPECT_EQ(s.rows * s.cols, 1);

    EXPECT_EQ(tablesFailureOf([&] { f.table("ten"); }), M + "tensor 'ten' shape/data mismatch");
    EXPECT_EQ(tablesFailureOf([&] { f.floatValues("odd"); }), M + "tensor 'odd': 31 bytes not 2-aligned");
    EXPECT_EQ(tablesFailureOf([&] { f.floatValues("weird"); }), M + "tensor 'weird': unsupported dtype U8");
    EXPECT_EQ(tablesFailureOf([&] { f.int32Values("tok"); }), M + "tensor 'tok': expected I32, got F32");
}

// Tables and voice of the multilingual sizes, one dimension changed at a time.
TEST(ChatterboxTablesTest, ValidateChecksEveryDimension) {
    const auto table = [](std::int64_t rows, std::int64_t cols) {
        return SafetensorsFile::Table{rows, cols, std::vector<float>(std::size_t(rows * cols))};
    };
    ChatterboxTables tables{table(2454, 1024), table(8194, 1024), table(256, 1024), table(1024, 1024)};
    const auto voice = [&](std::int64_t tokens, std::int64_t frames) {
        return ChatterboxTables::Voice{table(34, 1024), table(frames, 80), std::vector<std::int32_t>(std::size_t(tokens)),
                                       std::vector<float>(192)};
    };
    EXPECT_NO_THROW(ChatterboxTables::validate(tables, voice(150, 300)));
    EXPECT_NO_THROW(ChatterboxTables::validate(tables, voice(500, 1000)));
    EXPECT_EQ(tablesFailureOf([&] { ChatterboxTables::validate(tables, voice(150, 301)); }), M + "voice dimensions mismatch");
    EXPECT_EQ(tablesFailureOf([&] { ChatterboxTables::validate(tables, voice(501, 1002)); }), M + "voice dimensions mismatch");
    auto badEmbedding = voice(1, 2);
    badEmbedding.embedding.push_back(0);
    EXPECT_EQ(tablesFailureOf([&] { ChatterboxTables::validate(tables, badEmbedding); }), M + "voice dimensions mismatch");
    tables.speechEmb = table(8193, 1024);
    EXPECT_EQ(tablesFailureOf([&] { ChatterboxTables::validate(tables, voice(1, 2)); }), M + "tables dimensions mismatch");
}

TEST(ChatterboxTablesTest, LoadReadsTheNamedTensorsInOrder) {
    test::ScratchFolder dir("chatterbox");
    SafetensorsWriter voice;
    voice.add("t3_cond_emb", "F16", {1, 2, 4}, test::f16Bytes({1, 2, 3, 4, 5, 6, 7, 8}))
        .add("prompt_feat", "F32", {1, 2, 80}, std::string(2 * 80 * 4, '\0'))
        .add("prompt_token", "I32", {1}, test::i32Bytes({42}))
        .add("embedding", "F32", {1, 192}, std::string(192 * 4, '\0'));
    const auto v = ChatterboxTables::loadVoice(dir.write("voice.safetensors", voice.bytes()));
    EXPECT_EQ(v.condEmb.rows, 2);
    EXPECT_EQ(v.condEmb.row(1)[0], 5.0f);
    EXPECT_EQ(v.promptFeat.rows, 2);
    EXPECT_EQ(v.promptTokens, std::vector<std::int32_t>{42});
    EXPECT_EQ(v.embedding.size(), 192u);

    SafetensorsWriter tables;
    tables.add("text_emb", "F32", {1, 1}, std::string(4, '\0'));
    EXPECT_EQ(tablesFailureOf([&] { ChatterboxTables::load(dir.write("tables.safetensors", tables.bytes())); }),
              M + "missing tensor 'speech_emb'");
}

}  // namespace
}  // namespace zov::speech
