#include "speech/tts/kokoro/frontends/mandarin/g2pw_model.hpp"

#include <gtest/gtest.h>

#include "speech/tts/kokoro/frontends/mandarin/characters.hpp"
#include "tests/speech/tts/kokoro/frontends/mandarin/g2pw_fixture.hpp"

namespace zov::speech {
namespace {

using Model = MandarinG2pwModel;
using mandarin::characters;

std::string signatureFailure(const test::G2pwFixture& f, const nlohmann::json& metaEdit, std::int64_t length = 512,
                             std::optional<std::int64_t> declaredLabels = {}) {
    f.load("", length, declaredLabels);  // writes the bundle
    const auto path = f.dir / "g2pw.mlmodelc" / "metadata.json";
    nlohmann::json meta = nlohmann::json::parse(std::ifstream(path));
    if (!metaEdit.is_null()) meta.merge_patch(metaEdit);
    std::ofstream(path) << meta.dump();
    try {
        Model m(platform::coreml::MLModel::load(f.dir / "g2pw.mlmodelc"), MandarinBertTokenizer::load(f.dir / "vocab.txt"),
                f.catalog);
    } catch (const Model::InferenceError& e) {
        EXPECT_EQ(e.kind(), Model::InferenceError::Kind::signatureMismatch);
        return e.what();
    }
    return "built";
}

TEST(MandarinG2pwModel, SignatureIsCheckedFromTheDescription) {
    test::G2pwFixture f;
    const auto inputsWithout = [&](const std::string& name) {
        nlohmann::json inputs = nlohmann::json::array();
        f.load();
        const auto meta = nlohmann::json::parse(std::ifstream(f.dir / "g2pw.mlmodelc" / "metadata.json"));
        for (const auto& i : meta["inputs"])
            if (i["name"] != name) inputs.push_back(i);
        return nlohmann::json{{"inputs", inputs}};
    };
    for (const auto& name : Model::inputNames())
        EXPECT_EQ(signatureFailure(f, inputsWithout(name)), "g2pW model signature mismatch: missing input '" + name + "'");
    EXPECT_EQ(signatureFailure(f, {{"outputs", nlohmann::json::array({zov::test::g2pw::fixed("logits", "float32", {1, 8})})}}),
              "g2pW model signature mismatch: missing output 'probs'");
    EXPECT_EQ(signatureFailure(f, {}, 512, 9),
              "g2pW model signature mismatch: model emits 9 labels but POLYPHONIC_CHARS.txt defines 8");
    EXPECT_EQ(signatureFailure(f, {}, 1),
              "g2pW model signature mismatch: input 'input_ids' declares length 1, which cannot hold [CLS] and [SEP]");
    EXPECT_EQ(signatureFailure(f, {}, 2), "built");
    EXPECT_EQ(Model::phonemeMask({2, 0, 7, -1}, 4), (std::vector<float>{1, 0, 1, 0}));
}

TEST(MandarinG2pwModel, ReadsPolyphonesInContext) {
    test::G2pwFixture f;
    const auto model = f.model();
    EXPECT_EQ(model->maxLength(), 512);
    const auto chars = characters("银行行走好奇你好");
    // 行 after 银 by the table; 行 before 走 and 好 at the end tie among their
    // candidates (the label outside the mask scores highest) and the first listed wins.
    EXPECT_EQ(model->disambiguate(chars, {1, 2, 4, 7, 6, -1, 8, 99}),
              (std::map<int, std::string>{{1, "ㄏㄤˊ"}, {2, "ㄒㄧㄥˊ"}, {4, "ㄏㄠˋ"}, {7, "ㄏㄠˇ"}}));
    EXPECT_TRUE(model->disambiguate(chars, {}).empty());
    EXPECT_TRUE(f.model("fail")->disambiguate(chars, {}).empty());  // no prediction runs

    // The window: 510 characters fit in 512 positions.
    std::vector<std::string> longText(509, "你");
    longText.insert(longText.end(), {"行", "行", "行"});
    EXPECT_EQ(model->disambiguate(longText, {509, 510, 511}), (std::map<int, std::string>{{509, "ㄒㄧㄥˊ"}}));

    const auto shortModel = f.model("", 128);
    EXPECT_EQ(shortModel->maxLength(), 128);
    std::vector<std::string> medium(125, "银");
    medium.insert(medium.end(), {"行", "行"});
    EXPECT_EQ(shortModel->disambiguate(medium, {125, 126}), (std::map<int, std::string>{{125, "ㄏㄤˊ"}}));
}

TEST(MandarinG2pwModel, FailuresReachTheCaller) {
    test::G2pwFixture f;
    const auto chars = characters("银行");
    EXPECT_THROW(f.model("fail")->disambiguate(chars, {1}), platform::coreml::CoreMLError);
    try {
        f.model("noProbs")->disambiguate(chars, {1});
        ADD_FAILURE();
    } catch (const Model::InferenceError& e) {
        EXPECT_EQ(e.kind(), Model::InferenceError::Kind::missingOutput);
        EXPECT_STREQ(e.what(), "g2pW model output 'probs' is missing");
    }
}

}  // namespace
}  // namespace zov::speech
