// The form-option scorer: encoding, checks, scoring on a byte-sharing
// stand-in, and loading from packages, bundles and the loopback hub.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "platform/base/util.hpp"
#include "speech/asr/formscorer/pelto_forms.hpp"
#include "tests/plugins/pelto_standin.hpp"
#include "tests/speech/asr/hub_home.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace pt = zov::testing::pelto;
using Units = platform::coreml::MLComputeUnits;

using test::messageOf;

TEST(PeltoFormsInput, EncodesBytesAndCuts) {
    const PeltoFormsInput in("A\u00E9", {"x", std::string(97, 'b'), std::string(96, 'c')});
    EXPECT_EQ(in.contextIds[0], 66);
    EXPECT_EQ(in.contextIds[1], 196);
    EXPECT_EQ(in.contextIds[2], 170);
    EXPECT_EQ(in.contextIds[3], 0);
    EXPECT_EQ(in.optionIds[0], 121);
    EXPECT_EQ(in.optionIds[1], 0);
    EXPECT_EQ(in.optionIds[96 + 95], 99);  // the 97th byte is cut
    EXPECT_EQ(in.optionIds[2 * 96 + 95], 100);
    EXPECT_EQ(in.optionMask, (std::vector<std::int32_t>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(in.truncatedOptionIndices, std::vector<std::int64_t>{1});
    EXPECT_FALSE(in.contextWasTruncated);
    EXPECT_FALSE(PeltoFormsInput(std::string(224, 'a'), {"a", "b"}).contextWasTruncated);
    const PeltoFormsInput cut(std::string(224, 'a') + "\u00E9", {"a", "b"});
    EXPECT_TRUE(cut.contextWasTruncated);
    EXPECT_EQ(cut.contextIds[223], 98);

    struct Bad {
        std::string context;
        std::size_t options;
        std::size_t emptyAt;  // options.size(): none
        PeltoFormsError expected;
    };
    const std::vector<Bad> bad = {
        {"", 1, 1, PeltoFormsError::emptyContext()},
        {"c", 1, 1, PeltoFormsError::invalidOptionCount(1)},
        {"c", 33, 33, PeltoFormsError::invalidOptionCount(33)},
        {"c", 3, 1, PeltoFormsError::emptyOption(1)},
    };
    for (const auto& b : bad) {
        std::vector<std::string> options(b.options, "o");
        if (b.emptyAt < options.size()) options[b.emptyAt].clear();
        try {
            PeltoFormsInput(b.context, options);
            ADD_FAILURE() << b.expected.what();
        } catch (const PeltoFormsError& e) {
            EXPECT_EQ(e, b.expected);
        }
    }
    EXPECT_EQ(std::string(PeltoFormsError::invalidOptionCount(1).what()), "PEL-TO-FORMS requires 2\u201332 options; received 1.");
}

TEST(PeltoFormsOutput, ChecksAndSoftmax) {
    std::vector<float> ones(32, 1.0f), zeros(32, 0.0f);
    const PeltoFormsOutput even(ones, zeros, 2);
    EXPECT_EQ(even.probabilities, (std::vector<float>{0.5f, 0.5f}));
    EXPECT_EQ(even.selectedIndex, 0);
    std::vector<float> logits(32, 0.0f);
    logits[1] = 1000;  // no overflow: shifted by the maximum
    EXPECT_EQ(PeltoFormsOutput(logits, zeros, 3).selectedIndex, 1);

    auto with = [](std::vector<float> v, std::size_t i, float x) {
        v[i] = x;
        return v;
    };
    struct Case {
        std::vector<float> logits, raw;
        std::int64_t n;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {ones, zeros, 1, "Unexpected output size"},
        {std::vector<float>(31, 1), zeros, 2, "Unexpected output size"},
        {with(ones, 20, NAN), zeros, 3, "Model outputs contain a nonfinite value"},
        {ones, with(zeros, 0, INFINITY), 3, "Model outputs contain a nonfinite value"},
        {ones, with(zeros, 0, 1.5f), 3, "Probabilities must be between zero and one"},
        {ones, with(zeros, 5, 0.01f), 3, "Padded options received probability mass"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messageOf([&] { PeltoFormsOutput(c.logits, c.raw, c.n); }), "Invalid PEL-TO-FORMS output: " + c.reason);
}

class PeltoModels : public ::testing::Test {
protected:
    void SetUp() override { pt::registerExecutors(); }
    fs::path bundle(const std::string& name, const std::string& metadata) {
        const fs::path p = home_.env().root() / name;
        fs::create_directories(p);
        std::ofstream(p / "coremldata.bin") << "x";
        std::ofstream(p / "metadata.json") << metadata;
        return p;
    }
    PeltoFormsManager local(const std::string& metadata) {
        return PeltoFormsManager::load(bundle("scorer-" + uuidString() + ".mlmodelc", metadata).string(), Units::cpuOnly);
    }

    test::TestHub hub_;
    test::HubHome home_{hub_};
};

TEST_F(PeltoModels, ScoresByTheBytesThatReachedTheModel) {
    auto scorer = local(pt::metadata());
    const auto r = scorer.score("Country of residence", {"zz", "Country", std::string(120, 'q')});
    EXPECT_EQ(r.selectedIndex, 1);
    EXPECT_EQ(r.selectedOption, "Country");
    EXPECT_EQ(r.probabilities.size(), 3u);
    EXPECT_EQ(r.rawProbabilities.size(), 3u);
    EXPECT_NEAR(r.probabilities[1], r.rawProbabilities[1], 1e-6);
    EXPECT_EQ(r.logits[0], 0.0f);
    EXPECT_EQ(r.truncatedOptionIndices, std::vector<std::int64_t>{2});
    // Only the first 224 context bytes count: an option matching byte 225 scores nothing.
    const auto cut = scorer.score(std::string(224, 'a') + "Q", {"a", "Q"});
    EXPECT_TRUE(cut.contextWasTruncated);
    EXPECT_EQ(cut.selectedIndex, 0);
    EXPECT_EQ(cut.logits[1], 0.0f);

    struct Fault {
        std::string knob, error;
    };
    for (const auto& f : std::vector<Fault>{{"padded_mass", "Invalid PEL-TO-FORMS output: Padded options received probability mass"},
                                            {"nan", "Invalid PEL-TO-FORMS output: Model outputs contain a nonfinite value"},
                                            {"short_logits", "Invalid PEL-TO-FORMS output: logits must be float32 [1, 32]"}}) {
        auto faulty = local(pt::metadata(f.knob));
        EXPECT_EQ(messageOf([&] { faulty.score("abc", {"a", "b", "c"}); }), f.error);
    }
    CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(scorer.score("abc", {"a", "b"}, cancelled), zov::Cancelled);
}

TEST_F(PeltoModels, ContractChecks) {
    using nlohmann::json;
    struct Case {
        std::function<void(json&)> change;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {[](json& m) { m["inputs"][2]["shape"] = {1, 16}; }, "Unexpected shape or type for option_mask"},
        {[](json& m) { m["inputs"][0]["dataType"] = "float32"; }, "Unexpected shape or type for context_ids"},
        {[](json& m) { m["inputs"].push_back(pt::feature("extra", "int32", {1})); }, "Unexpected input names"},
        {[](json& m) { m["outputs"].erase(1); }, "Unexpected shape or type for probabilities"},
        {[](json& m) { m["outputs"][0]["dataType"] = "float16"; }, "Unexpected shape or type for logits"},
        {[](json& m) { m["outputs"].push_back(pt::feature("extra", "float32", {1})); }, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messageOf([&] { local(pt::metadata("", c.change)); }), c.reason.empty() ? "" : "Invalid PEL-TO-FORMS model: " + c.reason);
}

TEST_F(PeltoModels, PackagesUrlsAndTheHub) {
    // Temporary folders of this test live in a folder of its own.
    const fs::path tmp = home_.env().root() / "tmp";
    fs::create_directories(tmp);
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string saved = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    auto copiesLeft = [&] {
        return std::distance(fs::directory_iterator(tmp), fs::directory_iterator());
    };

    // A package whose weight file is a link: compiled from a resolved copy that is removed after.
    const fs::path weights = home_.env().root() / "weight.bin";
    std::ofstream(weights) << "weights";
    const fs::path package = bundle("Scorer.mlpackage", pt::metadata());
    fs::remove(package / "coremldata.bin");
    fs::create_directories(package / "Data");
    fs::create_symlink(weights, package / "Data" / "weight.bin");
    const auto prepared = PeltoFormsPackage::prepare(package);
    ASSERT_TRUE(prepared.temporaryDirectory);
    EXPECT_EQ(readFile(prepared.url / "Data" / "weight.bin"), "weights");
    EXPECT_FALSE(fs::is_symlink(prepared.url / "Data" / "weight.bin"));
    fs::remove_all(*prepared.temporaryDirectory);
    EXPECT_EQ(PeltoFormsManager::load("file://" + package.string(), Units::cpuOnly).score("ab", {"b", "c"}).selectedIndex, 0);
    EXPECT_EQ(copiesLeft(), 0);
    // ... also when compiling fails.
    std::ofstream(package / "metadata.json") << "{broken";
    EXPECT_NE(messageOf([&] { PeltoFormsManager::load(package.string(), Units::cpuOnly); }), "");
    EXPECT_EQ(copiesLeft(), 0);
    // Without links nothing is copied.
    const fs::path plain = bundle("Plain.mlpackage", pt::metadata());
    EXPECT_FALSE(PeltoFormsPackage::prepare(plain).temporaryDirectory);
    // A link from a subfolder back to the package root.
    fs::create_symlink(plain, plain / "loop");
    EXPECT_EQ(messageOf([&] { PeltoFormsManager::load(plain.string(), Units::cpuOnly); }),
              "Invalid PEL-TO-FORMS model: Package contains a symbolic-link cycle");
    EXPECT_EQ(copiesLeft(), 0);

    const fs::path compiled = bundle("Scorer.mlmodelc", pt::metadata());
    EXPECT_EQ(messageOf([&] { PeltoFormsManager::load("https://example.com" + compiled.string(), Units::cpuOnly); }),
              "Invalid PEL-TO-FORMS model: A local file URL is required");
    fs::rename(compiled, home_.env().root() / "Scorer.MLMODELC");
    EXPECT_EQ(messageOf([&] { PeltoFormsManager::load((home_.env().root() / "Scorer.MLMODELC").string(), Units::cpuOnly); }),
              "Invalid PEL-TO-FORMS model: Expected a .mlpackage or .mlmodelc URL");
    if (oldTmp) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");

    // From the hub into the default models folder.
    hub_.addBundle("PexlaInference/pel-to-forms-coreml", "pel_to_forms_fp16_options32.mlmodelc", pt::metadata(), 64);
    auto fromHub = PeltoFormsManager::load(std::nullopt, Units::cpuAndGPU);
    EXPECT_EQ(fromHub.model().configuration().computeUnits, Units::cpuAndGPU);
    EXPECT_TRUE(fs::exists(home_.modelsRoot() / "pel-to-forms" / "pel_to_forms_fp16_options32.mlmodelc"));
    EXPECT_EQ(fromHub.score("yes", {"no", "yes"}).selectedOption, "yes");
}

}  // namespace
}  // namespace zov::speech
