#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/coreai/availability.hpp"
#include "platform/coreai/model.hpp"
#include "tests/speech/audio/fixtures.hpp"

namespace zov::platform::coreai {
namespace {

using nlohmann::json;

json value(const std::string& name, std::vector<std::int64_t> shape, const std::string& type = "float32") {
    return {{"name", name}, {"type", "ndArray"}, {"scalarType", type}, {"shape", shape}};
}

// "acc": adds the input rows into state "sum" and writes the running sums to
// output "y"; "count" takes a non-array input.
std::filesystem::path writeBundle(const std::filesystem::path& dir, const std::string& executor = "test-acc") {
    const auto bundle = dir / "Acc.aimodel";
    std::filesystem::create_directories(bundle);
    json meta = {{"executor", executor},
                 {"functions",
                  json::array({{{"name", "acc"},
                                {"inputs", json::array({value("x", {1, -1})})},
                                {"outputs", json::array({value("y", {1, -1})})},
                                {"states", json::array({value("sum", {1})})}},
                               {{"name", "count"},
                                {"inputs", json::array({{{"name", "tag"}, {"type", "string"}}})},
                                {"outputs", json::array()}}})}};
    std::ofstream(bundle / "metadata.json") << meta.dump();
    return bundle;
}

class AccExecutor : public AIExecutor {
public:
    void run(const std::string&, const std::map<std::string, NDArray>& inputs, const std::map<std::string, NDArray>& states,
             const std::map<std::string, NDArray>& outputs) override {
        const auto& x = inputs.at("x");
        float* sum = states.at("sum").mutableView<float>();
        auto it = outputs.find("y");
        for (std::int64_t i = 0; i < x.count(); ++i) {
            *sum += x.view<float>()[i];
            if (it != outputs.end()) it->second.mutableView<float>()[i] = *sum;
        }
    }
};

TEST(CoreAIModelTest, FunctionsStatesAndOutputViews) {
    registerExecutor("test-acc", [](const AIExecutorBundle& b) {
        EXPECT_EQ(b.functions.size(), 2u);
        return std::make_shared<AccExecutor>();
    });
    test::TempDir dir;
    const auto url = writeBundle(dir.path());
    AIModel model(url, {ComputeUnitKind::gpu, true});
    EXPECT_EQ(model.functionNames(), (std::vector<std::string>{"acc", "count"}));
    EXPECT_TRUE(model.options().expectFrequentReshapes);
    EXPECT_TRUE(AIModelCache::defaultCache().hasEntries(url));
    const auto d = *model.functionDescriptor("acc");
    EXPECT_EQ(d.inputNames, std::vector<std::string>{"x"});
    EXPECT_EQ(d.stateNames, std::vector<std::string>{"sum"});
    const auto xd = *d.inputDescriptor("x")->ndArray;
    EXPECT_EQ(xd.shape, (std::vector<std::int64_t>{1, -1}));
    EXPECT_FALSE(model.functionDescriptor("count")->inputDescriptor("tag")->ndArray);
    EXPECT_FALSE(model.functionDescriptor("none"));
    EXPECT_FALSE(model.loadFunction("none"));

    // Open dimensions are fixed per call; fixed ones must match.
    EXPECT_EQ(xd.resolvingDynamicDimensions({1, 3}).shape, (std::vector<std::int64_t>{1, 3}));
    EXPECT_THROW(xd.resolvingDynamicDimensions({2, 3}), AIError);
    EXPECT_THROW(xd.resolvingDynamicDimensions({3}), AIError);
    EXPECT_THROW(NDArray{xd}, AIError);

    const auto fn = *model.loadFunction("acc");
    NDArray x(xd.resolvingDynamicDimensions({1, 3}));
    for (int i = 0; i < 3; ++i) x.mutableView<float>()[i] = float(i + 1);
    NDArray sum(*d.stateDescriptor("sum")->ndArray);
    MutableViews states, outputs;
    states.insert(sum, "sum");
    NDArray y(d.outputDescriptor("y")->ndArray->resolvingDynamicDimensions({1, 3}));
    outputs.insert(y, "y");
    fn.run({{"x", x}}, states, outputs);
    EXPECT_EQ(sum.view<float>()[0], 6.0f);  // updated in place
    EXPECT_EQ(y.view<float>()[2], 6.0f);    // written into the caller's array
    fn.run({{"x", x}}, states, MutableViews{});
    EXPECT_EQ(sum.view<float>()[0], 12.0f);

    // Calls that break the declaration are refused before the executor runs.
    MutableViews wrongOutput;
    wrongOutput.insert(y, "z");
    NDArray ints(NDArrayDescriptor{ScalarType::int32, {1, 3}});
    NDArray rank3(NDArrayDescriptor{ScalarType::float32, {1, 3, 1}});
    EXPECT_THROW(fn.run({}, states, outputs), AIError);
    EXPECT_THROW(fn.run({{"x", x}}, MutableViews{}, outputs), AIError);
    EXPECT_THROW(fn.run({{"x", x}}, states, wrongOutput), AIError);
    EXPECT_THROW(fn.run({{"x", ints}}, states, outputs), AIError);
    EXPECT_THROW(fn.run({{"x", rank3}}, states, outputs), AIError);
    EXPECT_EQ(sum.view<float>()[0], 12.0f);

    AIModelCache::defaultCache().deleteEntries(url);
    EXPECT_FALSE(AIModelCache::defaultCache().hasEntries(url));
    unregisterExecutor("test-acc");
}

TEST(CoreAIModelTest, LoadFailures) {
    test::TempDir dir;
    try {
        AIModel(dir.path() / "Missing.aimodel", {});
        ADD_FAILURE();
    } catch (const AIError& e) {
        EXPECT_STREQ(e.what(), "cannot load Core AI bundle Missing.aimodel");
    }
    const auto url = writeBundle(dir.path(), "nobody");
    try {
        AIModel(url, {});
        ADD_FAILURE();
    } catch (const AIError& e) {
        EXPECT_STREQ(e.what(), "no executor for Acc on this platform");
    }
    // Text that is not JSON, or nests past the bound (in a member the loader
    // reads, or one it does not), is refused naming the file.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (const std::string& text : {std::string("{"), R"({"functions": [{"name": "f", "inputs": )" + deep + "}]}",
                                    R"({"functions": [], "extra": )" + deep + "}"}) {
        std::ofstream(url / "metadata.json") << text;
        try {
            AIModel(url, {});
            ADD_FAILURE() << text.substr(0, 40);
        } catch (const AIError& e) {
            EXPECT_NE(std::string(e.what()).find((url / "metadata.json").string()), std::string::npos) << e.what();
        }
    }
}

TEST(CoreAIAvailabilityTest, OverrideAndDefault) {
    setAvailabilityOverride(true);
    EXPECT_TRUE(isAvailable());
    setAvailabilityOverride(false);
    EXPECT_FALSE(isAvailable());
    setAvailabilityOverride(std::nullopt);
}

}  // namespace
}  // namespace zov::platform::coreai
