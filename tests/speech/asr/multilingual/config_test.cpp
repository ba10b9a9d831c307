// The multilingual configuration, its tokenizer and the final-text tidying.
#include <gtest/gtest.h>

#include "platform/base/outside_input.hpp"
#include "speech/asr/config.hpp"
#include "speech/asr/multilingual/config.hpp"
#include "speech/asr/multilingual/streaming_manager.hpp"
#include "speech/asr/multilingual/tokenizer.hpp"
#include "tests/peak_memory.hpp"

namespace zov::speech {
namespace {

using Config = NemotronMultilingualStreamingConfig;
using std::nullopt;

TEST(MultilingualConfig, MissingOrMistypedKeysTakeTheirDefaults) {
    const Config builtIn;
    EXPECT_EQ(builtIn.chunkSamples(), 17920);
    EXPECT_EQ(builtIn.blankIdx, 13087);
    EXPECT_EQ(builtIn.promptDictionary, (std::map<std::string, std::int64_t>{{"auto", 101}}));

    auto c = Config::fromJSON(R"({"chunk_mel_frames": 56})");
    EXPECT_EQ(c.chunkMs, 560);
    EXPECT_EQ(c.totalMelFrames, 65);
    EXPECT_EQ(c.chunkSamples(), 8960);
    EXPECT_EQ(c.vocabSize, 13087);
    EXPECT_EQ(c.cacheChannelShape, builtIn.cacheChannelShape);

    EXPECT_EQ(Config::fromJSON(R"({"vocab_size": 4096})").blankIdx, 4096);
    EXPECT_EQ(Config::fromJSON(R"({"vocab_size": 4096.0, "blank_idx": "7"})").blankIdx, 4096);
    EXPECT_EQ(Config::fromJSON(R"({"chunk_ms": 560})").chunkMelFrames, 112);

    c = Config::fromJSON(R"({"prompt_dictionary": {"en": 1, "fr": "2"}, "lang_tag_token_ids": [7, 3, 7],
                             "cache_time_shape": [1, 2.5], "total_mel_frames": 50, "pre_encode_cache": 4})");
    EXPECT_EQ(c.promptDictionary, (std::map<std::string, std::int64_t>{{"auto", 101}}));
    EXPECT_EQ(c.langTagTokenIds, (std::set<std::int64_t>{3, 7}));
    EXPECT_EQ(c.cacheTimeShape, builtIn.cacheTimeShape);
    EXPECT_EQ(c.totalMelFrames, 50);
    // A table without "auto" is taken as it is.
    EXPECT_EQ(Config::fromJSON(R"({"prompt_dictionary": {"en": 1}})").promptDictionary.count("auto"), 0u);
}

TEST(MultilingualConfig, PromptIdByLanguage) {
    Config c;
    c.promptDictionary = {{"en", 1}, {"en-US", 2}, {"pt-BR", 3}, {"auto", 101}};
    const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases{
        {"en_us", 2}, {"EN", 1},     {"xx-YY", 101}, {std::nullopt, 101}, {"", 101},
        {"pt_br", 3},     {"PT-br", 3},  {"EN-GB", 1},   {"en-US", 2},        {"-en", 1}};
    for (const auto& [code, id] : cases) {
        SCOPED_TRACE(code.value_or("none"));
        EXPECT_EQ(c.promptId(code), id);
    }
}

TEST(MultilingualConfig, ImpossibleFilesAreInvalid) {
    for (const char* text :
         {"[]", R"({"chunk_mel_frames": 0})", R"({"chunk_mel_frames": -3})",
          R"({"total_mel_frames": 8, "pre_encode_cache": 9})", R"({"mel_features": 0})", R"({"encoder_dim": 0})",
          R"({"decoder_layers": 0})", R"({"cache_channel_shape": [1, 0, 56, 1024]})", R"({"blank_idx": 8589934592})",
          R"({"default_prompt_id": -8589934592})", R"({"prompt_dictionary": {"en": 4294967296}})",
          R"({"lang_tag_token_ids": [1, 4294967296]})"}) {
        SCOPED_TRACE(text);
        try {
            Config::fromJSON(text);
            FAIL();
        } catch (const ASRError& e) {
            EXPECT_EQ(std::string(e.what()), "ASR processing failed: Invalid multilingual metadata.json format");
        }
    }
    EXPECT_THROW(Config::fromJSON("{"), nlohmann::json::parse_error);
    EXPECT_THROW(Config::fromFile("/nonexistent/metadata.json"), std::exception);
    // Caches the encoder would hold, or decoder states (kept three times over
    // while a blank rescue runs), beyond what one model may: refused naming the file.
    for (const auto& [text, refusal] : std::vector<std::pair<const char*, std::string>>{
             {R"({"cache_time_shape": [1, 24, 1024, 8192]})", "1610612736 bytes for the time cache"},
             {R"({"decoder_layers": 1024, "decoder_hidden": 65536})",
              "1610612736 bytes for the decoder states h and c (\"decoder_layers\" x \"decoder_hidden\")"}}) {
        const auto r = test_support::refusalOf([&] { Config::fromJSON(text); });
        EXPECT_EQ(r.message, "ASR processing failed: model description metadata.json asks for " + refusal +
                                 ", beyond the 512 MiB one model may hold");
        EXPECT_LT(r.peakGrowth, kMaxDescribedBytes);
    }
}

NemotronMultilingualTokenizer tokenizer() {
    return NemotronMultilingualTokenizer(
        Tokenizer::fromJSON(R"({"1": "<fr>", "2": "\u2581Bon", "3": "jour", "4": "<de>", "5": "\u2581a", "6": "\u2581",
                                "7": "\u2581b", "8": "<>", "9": "<DE>"})"),
        {1, 4, 8, 9, 99});
}

TEST(MultilingualTokenizer, TagsLeaveTheTextAndTheFirstKnownNamesTheLanguage) {
    const auto t = tokenizer();
    const std::vector<std::pair<std::vector<std::int64_t>, NemotronMultilingualDecoded>> cases{
        {{1, 2, 3, 4}, {"Bonjour", "fr"}},
        {{99, 4, 2, 1}, {"Bon", "de"}},  // a tag without a piece leaves the choice open
        {{5, 6, 6, 7}, {"a b", std::nullopt}},
        {{}, {"", std::nullopt}},
        {{8, 42}, {"", ""}},
    };
    for (const auto& [ids, decoded] : cases) EXPECT_EQ(t.decode(ids), decoded);
    EXPECT_EQ(t.rawToken(2), "\xE2\x96\x81" "Bon");
    EXPECT_FALSE(t.rawToken(42));
    EXPECT_EQ(t.langTagTokenId("de"), 4);
    EXPECT_EQ(t.langTagTokenId("DE"), 9);
    EXPECT_FALSE(t.langTagTokenId("it"));
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{{"<fr>", "fr"}, {"<>", ""}, {"fr", "fr"}, {"<", "<"}})
        EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets(in), out);
}

TEST(MultilingualTokenizer, ReadsTheVocabularyFileAndPassesItsErrorsOn) {
    EXPECT_THROW(NemotronMultilingualTokenizer("/nonexistent/tokenizer.json", {}), std::exception);
    EXPECT_THROW(NemotronMultilingualTokenizer(Tokenizer::fromJSON(R"({"1": 5})"), {}), VocabularyError);
}

TEST(MultilingualTidying, FinalTextGetsACapitalAndAStop) {
    struct Case {
        std::string text;
        std::optional<std::string> language;
        std::string tidied;
    };
    for (const auto& c : std::vector<Case>{{"  hello world", std::nullopt, "Hello world."},
                                           {"hello world", "zh-Hans", "Hello world\xE3\x80\x82"},
                                           {"ok", "ja", "Ok\xE3\x80\x82"},
                                           {"wow!", "en", "Wow!"},
                                           {"so\xE2\x80\xA6", nullopt, "So\xE2\x80\xA6"},
                                           {"why\xEF\xBC\x9F", nullopt, "Why\xEF\xBC\x9F"},
                                           {"ni", "ZH", "Ni."},
                                           {"\xC3\x9F" "e\n", nullopt, "SSe."},
                                           {"", nullopt, ""},
                                           {"   ", "zh", "   "}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(c.text, c.language), c.tidied);
    }
}

}  // namespace
}  // namespace zov::speech
