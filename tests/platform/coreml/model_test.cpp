#include "platform/base/util.hpp"
#include "platform/coreml/coreml.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace zov::platform::coreml;
namespace fs = std::filesystem;

namespace {

const char* kScaleMetadata = R"({
  "executor": "test_scale",
  "metadata": {"author": "zov", "version": "2", "userDefined": {"chunk_len": "6", "fifo_len": 40}},
  "inputs": [
    {"name": "x", "type": "multiArray", "dataType": "float32", "shape": [1, 4],
     "shapeConstraint": {"ranges": [[1, 1], [1, 8]]}},
    {"name": "gain", "type": "double"},
    {"name": "label", "type": "string", "optional": true}
  ],
  "outputs": [
    {"name": "y", "type": "multiArray", "dataType": "float32", "shape": [1, 4]},
    {"name": "n", "type": "int64"}
  ]
})";

const char* kStatefulMetadata = R"({
  "functions": [
    {"name": "prefill", "inputs": [{"name": "v", "dataType": "float32", "shape": [2]}],
     "outputs": [{"name": "sum", "dataType": "float32", "shape": [2]}],
     "states": [{"name": "acc", "dataType": "float16", "shape": [2]}]},
    {"name": "generate", "inputs": [{"name": "v", "dataType": "float32", "shape": [2],
       "shapeConstraint": {"enumerated": [[2], [4]]}}],
     "outputs": [{"name": "sum", "dataType": "float16", "shape": [2]}],
     "states": [{"name": "acc", "dataType": "float16", "shape": [2]}]}
  ],
  "defaultFunction": "generate"
})";

class CoreMLModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("zov-coreml-test-" + zov::uuidString());
        fs::create_directories(root_);
        registerExecutor("test_scale", "*", makeFunctionExecutor([this](const auto& in, const MLState*) {
                             ++calls_;
                             MLMultiArray x = *in.at("x").multiArrayValue();
                             double g = in.at("gain").doubleValue();
                             MLMultiArray y(x.shape(), MLMultiArrayDataType::float32);
                             for (std::int64_t i = 0; i < x.count(); ++i) y[i] = g * x[i];
                             return std::map<std::string, MLFeatureValue>{
                                 {"y", MLFeatureValue(y)},
                                 {"n", MLFeatureValue::withInt64(in.count("label") ? 1 : 0)},
                                 {"extra", MLFeatureValue::withInt64(9)}};
                         }));
        // Adds the input into the "acc" state and returns the running sum.
        registerExecutor("stateful", "*", makeFunctionExecutor([](const auto& in, const MLState* state) {
                             MLMultiArray v = *in.at("v").multiArrayValue();
                             MLMultiArray acc = state->bufferUnlocked("acc");
                             MLMultiArray out({2}, MLMultiArrayDataType::float32);
                             for (std::int64_t i = 0; i < 2; ++i) {
                                 acc[i] = static_cast<double>(acc[i]) + static_cast<double>(v[i]);
                                 out[i] = static_cast<double>(acc[i]);
                             }
                             return std::map<std::string, MLFeatureValue>{{"sum", MLFeatureValue(out)}};
                         }));
    }
    void TearDown() override {
        unregisterExecutor("test_scale", "*");
        unregisterExecutor("stateful", "*");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path bundle(const std::string& name, const std::string& metadata, bool complete = true) {
        fs::path p = root_ / name;
        fs::create_directories(p);
        zov::atomicWriteFile(p / "metadata.json", metadata);
        if (complete) zov::atomicWriteFile(p / "coremldata.bin", "x");
        return p;
    }

    static MLMultiArray row(std::vector<float> values) {
        MLMultiArray a({1, static_cast<std::int64_t>(values.size())}, MLMultiArrayDataType::float32);
        for (std::size_t i = 0; i < values.size(); ++i) a[static_cast<std::int64_t>(i)] = values[i];
        return a;
    }

    static MLDictionaryFeatureProvider scaleInput(MLMultiArray x, double gain) {
        return MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue>{
            {"x", MLFeatureValue(std::move(x))}, {"gain", MLFeatureValue::withDouble(gain)}});
    }

    fs::path root_;
    std::atomic<int> calls_{0};
};

}  // namespace

TEST_F(CoreMLModelTest, LoadsCompleteBundleWithItsDescription) {
    MLModelConfiguration config;
    config.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    config.allowLowPrecisionAccumulationOnGPU = true;
    MLModel model = MLModel::load(bundle("anything.mlmodelc", kScaleMetadata), config);

    EXPECT_EQ(model.configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(model.configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(model.executorKey(), "test_scale");
    const auto& d = model.modelDescription();
    ASSERT_EQ(d.inputs.size(), 3u);
    EXPECT_EQ(d.inputs[0].name, "x");
    EXPECT_EQ(d.inputs[1].name, "gain");
    EXPECT_EQ(d.inputs[2].name, "label");
    EXPECT_TRUE(d.inputs[2].isOptional);
    const auto& c = *d.input("x")->multiArrayConstraint;
    EXPECT_EQ(c.dataType, MLMultiArrayDataType::float32);
    EXPECT_EQ(c.shape, (Shape{1, 4}));
    EXPECT_EQ(c.shapeConstraint.type, MLMultiArrayShapeConstraintType::range);
    EXPECT_EQ(c.shapeConstraint.sizeRangeForDimension[1], (MLSizeRange{1, 8}));
    EXPECT_EQ(d.output("n")->type, MLFeatureType::int64);
    EXPECT_EQ(d.metadata.author, "zov");
    EXPECT_EQ(d.metadata.creatorDefined.at("chunk_len"), "6");
    EXPECT_EQ(d.metadata.creatorDefined.at("fifo_len"), "40");
    EXPECT_TRUE(d.functionNames.empty());
    EXPECT_TRUE(d.states.empty());

    auto out = model.prediction(scaleInput(row({1, 2, 3, 4}), 2.0));
    EXPECT_EQ(out.featureNames(), (std::set<std::string>{"n", "y"}));  // undeclared outputs dropped
    MLMultiArray y = *out.multiArray("y");
    EXPECT_EQ(static_cast<double>(y[3]), 8.0);
    EXPECT_EQ(out.featureValue("n")->int64Value(), 0);
}

TEST_F(CoreMLModelTest, OnlyMissingFilesAndNonJSONAreCacheErrors) {
    const std::vector<std::pair<const char*, bool>> cacheFaults = {
        {"incomplete", false},
        {"not json", true},
    };
    for (const auto& [name, complete] : cacheFaults) {
        fs::path p = bundle(std::string("test_scale-") + name + ".mlmodelc",
                            complete ? "{\"inputs\": [" : kScaleMetadata, complete);
        try {
            MLModel::load(p);
            ADD_FAILURE() << name << ": loaded";
        } catch (const MLModelBundleError& e) {
            EXPECT_TRUE(isModelBundleError(e)) << name;
        } catch (const std::exception& e) {
            ADD_FAILURE() << name << ": wrong error " << e.what();
        }
    }
    EXPECT_THROW(MLModel::load(root_ / "missing.mlmodelc"), MLModelBundleError);
    fs::path noMetadata = root_ / "bare.mlmodelc";
    fs::create_directories(noMetadata);
    zov::atomicWriteFile(noMetadata / "coremldata.bin", "x");
    EXPECT_THROW(MLModel::load(noMetadata), MLModelBundleError);
}

// JSON that is not a readable description: a clear error naming the field,
// never a cache fault (downloading again fetches the same file).
TEST_F(CoreMLModelTest, UnreadableDescriptionsNameTheField) {
    const auto compiled = [](const std::string& input) {
        return R"([{"inputSchema": [)" + input + R"(], "outputSchema": []}])";
    };
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        const char* name;
        std::string metadata;
        std::string fragment;
    };
    const std::vector<Case> cases = {
        {"unknown data type", R"({"inputs": [{"name": "x", "dataType": "float8", "shape": [1]}]})", "float8"},
        {"negative dimension", R"({"inputs": [{"name": "x", "dataType": "float32", "shape": [-2]}]})", "negative"},
        {"nameless feature", R"({"outputs": [{"dataType": "float32", "shape": [1]}]})", "without a name"},
        {"duplicate name", R"({"inputs": [{"name": "x", "type": "int64"}, {"name": "x", "type": "int64"}]})",
         "duplicate name \"x\""},
        {"state without shape", R"({"states": [{"name": "s", "dataType": "float16"}]})", "dataType and shape"},
        {"bad default function", R"({"functions": [{"name": "a"}], "defaultFunction": "b"})", "defaultFunction"},
        {"not an object", "3", "not a JSON object"},
        {"empty compiled list", "[]", "list of one description"},
        {"compiled list of a number", "[1]", "not an object"},
        {"shape text", compiled(R"({"name": "a", "type": "MultiArray", "dataType": "Float16", "shape": "[1, x]"})"),
         "\"a\": \"shape\" \"[1, x]\" is not a list"},
        {"negative size", compiled(R"({"name": "a", "dataType": "Float16", "shape": "[1, -3]"})"),
         "\"a\": \"shape\" holds a size"},
        {"data type name", compiled(R"({"name": "a", "type": "MultiArray", "dataType": "Float8", "shape": "[1]"})"),
         "\"a\": unknown \"dataType\" \"Float8\""},
        {"no data type", compiled(R"({"name": "a", "type": "MultiArray", "shape": "[1]"})"), "no \"dataType\""},
        {"feature type", compiled(R"({"name": "img", "type": "Image"})"), "\"img\": unsupported \"type\" \"Image\""},
        {"flag", compiled(R"({"name": "a", "dataType": "Int32", "shape": "[1]", "isOptional": "maybe"})"),
         "\"isOptional\" is not a flag"},
        {"range", compiled(R"({"name": "a", "dataType": "Int32", "shape": "[1, 4]", "hasShapeFlexibility": "1",
                               "shapeRange": "[[1, 1], [5, 2]]"})"),
         "\"shapeRange\" holds an empty range"},
        {"schema", R"([{"inputSchema": {"name": "a"}}])", "\"inputSchema\" is not a list"},
        // Nesting past the bound, wherever it sits, is refused before anything walks it.
        {"deep value", R"([{"userDefinedMetadata": {"config": )" + deep + "}}]", "nests deeper than 64 levels"},
        {"deep shape text", compiled(R"({"name": "a", "dataType": "Int32", "shape": "[1]", "hasShapeFlexibility": "1",
                                         "enumeratedShapes": ")" + deep + "\"}"),
         "\"enumeratedShapes\" nests deeper than 64 levels"},
        // States are allocated as declared: their sizes are checked first.
        {"state size wraps", R"([{"stateSchema": [{"name": "s", "dataType": "Float32",
                                   "shape": "[1099511627776, 1099511627776, 1099511627776]"}]}])",
         "for state \"s\""},
        {"states of gigabytes", R"({"states": [{"name": "a", "dataType": "float32", "shape": [2147483648]},
                                               {"name": "b", "dataType": "float32", "shape": [2147483648]}]})",
         "asks for 8589934592 bytes for state \"a\", beyond the 512 MiB"},
        {"states past the bound together", R"({"functions": [
             {"name": "f", "states": [{"name": "a", "dataType": "float16", "shape": [200, 1048576]}]},
             {"name": "g", "states": [{"name": "b", "dataType": "float16", "shape": [100, 1048576]}]}]})",
         "for state \"b\""},
    };
    for (const auto& c : cases) {
        fs::path p = bundle(std::string("test_scale-") + c.name + ".mlmodelc", c.metadata);
        try {
            MLModel::load(p);
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const MLModelDescriptionError& e) {
            EXPECT_FALSE(isModelBundleError(e)) << c.name;
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find("metadata.json"), std::string::npos) << c.name;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": wrong error " << e.what();
        }
    }
    // Nesting within the bound still reads.
    const std::string nested = std::string(60, '[') + std::string(60, ']');
    const auto d = parseBundleDescription(R"([{"userDefinedMetadata": {"config": )" + nested + "}}]", "m");
    EXPECT_EQ(d.metadata.creatorDefined.at("config"), nested);
}

TEST_F(CoreMLModelTest, CompiledFormDescriptionReadsBack) {
    const std::string metadata = R"J([{
      "metadataOutputVersion": "3.0", "specificationVersion": 7, "computePrecision": "Mixed (Float16, Int32)",
      "availability": {"macOS": "14.0"}, "modelType": {"name": "MLModelType_mlProgram"},
      "author": "someone", "shortDescription": "adds", "version": "1.2", "license": "MIT",
      "userDefinedMetadata": {"com.example.source": "torch", "chunk": "6"},
      "inputSchema": [
        {"hasShapeFlexibility": "0", "isOptional": "0", "dataType": "Float16", "formattedType": "MultiArray (Float16 1 x 10)",
         "shortDescription": "", "shape": "[1, 10]", "name": "a", "type": "MultiArray"},
        {"hasShapeFlexibility": "1", "isOptional": "1", "dataType": "Float16", "shape": "[1, 10]", "name": "b",
         "type": "MultiArray", "shapeRange": "[[1, 1], [1, -1]]"},
        {"hasShapeFlexibility": "1", "dataType": "Int32", "shape": "[1, 2]", "name": "c", "type": "MultiArray",
         "enumeratedShapes": "[[1, 2], [1, 4]]"},
        {"hasShapeFlexibility": "1", "dataType": "Float32", "shape": "[3]", "name": "d", "type": "MultiArray"}
      ],
      "outputSchema": [{"hasShapeFlexibility": "0", "isOptional": "0", "dataType": "Float32", "shape": "[1, 10]",
                        "name": "sum", "type": "MultiArray"}],
      "stateSchema": [{"dataType": "Float16", "shape": "[2, 3]", "name": "cache", "type": "State"}]
    }])J";
    auto d = parseBundleDescription(metadata, "m");
    EXPECT_FALSE(d.executor);
    EXPECT_FALSE(d.isMultiFunction);
    ASSERT_EQ(d.functions.size(), 1u);
    const auto& fn = d.functions[0];
    EXPECT_EQ(fn.name, "main");
    ASSERT_EQ(fn.inputs.size(), 4u);
    EXPECT_EQ(fn.inputs[0].name, "a");
    EXPECT_EQ(fn.inputs[0].type, MLFeatureType::multiArray);
    EXPECT_FALSE(fn.inputs[0].isOptional);
    EXPECT_EQ(fn.inputs[0].multiArrayConstraint->dataType, MLMultiArrayDataType::float16);
    EXPECT_EQ(fn.inputs[0].multiArrayConstraint->shape, (Shape{1, 10}));
    EXPECT_EQ(fn.inputs[0].multiArrayConstraint->shapeConstraint.type, MLMultiArrayShapeConstraintType::unspecified);
    EXPECT_TRUE(fn.inputs[1].isOptional);
    EXPECT_EQ(fn.inputs[1].multiArrayConstraint->shapeConstraint.type, MLMultiArrayShapeConstraintType::range);
    EXPECT_EQ(fn.inputs[1].multiArrayConstraint->shapeConstraint.sizeRangeForDimension,
              (std::vector<MLSizeRange>{{1, 1}, {1, -1}}));
    EXPECT_EQ(fn.inputs[2].multiArrayConstraint->dataType, MLMultiArrayDataType::int32);
    EXPECT_EQ(fn.inputs[2].multiArrayConstraint->shapeConstraint.enumeratedShapes,
              (std::vector<Shape>{{1, 2}, {1, 4}}));
    // Flexible without details: the fixed shape.
    EXPECT_EQ(fn.inputs[3].multiArrayConstraint->shapeConstraint.type, MLMultiArrayShapeConstraintType::unspecified);
    EXPECT_TRUE(fn.inputs[3].multiArrayConstraint->accepts({3}));
    ASSERT_EQ(fn.outputs.size(), 1u);
    EXPECT_EQ(fn.outputs[0].multiArrayConstraint->dataType, MLMultiArrayDataType::float32);
    ASSERT_EQ(fn.states.size(), 1u);
    EXPECT_EQ(fn.states[0].type, MLFeatureType::state);
    EXPECT_EQ(fn.states[0].stateConstraint->bufferShape, (Shape{2, 3}));
    EXPECT_EQ(fn.states[0].stateConstraint->dataType, MLMultiArrayDataType::float16);
    EXPECT_EQ(d.metadata.author, "someone");
    EXPECT_EQ(d.metadata.description, "adds");
    EXPECT_EQ(d.metadata.versionString, "1.2");
    EXPECT_EQ(d.metadata.license, "MIT");
    EXPECT_EQ(d.metadata.creatorDefined,
              (std::map<std::string, std::string>{{"com.example.source", "torch"}, {"chunk", "6"}}));

    auto multi = parseBundleDescription(R"([{"functions": [
        {"name": "prefill", "inputSchema": [{"name": "v", "type": "MultiArray", "dataType": "Float32", "shape": "[2]"}]},
        {"name": "decode", "outputSchema": [{"name": "n", "type": "Int64"}]}],
      "defaultFunctionName": "decode"}])",
                                        "m");
    EXPECT_TRUE(multi.isMultiFunction);
    EXPECT_EQ(multi.defaultFunctionName, "decode");
    ASSERT_EQ(multi.functions.size(), 2u);
    EXPECT_EQ(multi.functions[1].outputs[0].type, MLFeatureType::int64);
}

TEST_F(CoreMLModelTest, NoExecutorIsNotACacheError) {
    fs::path p = bundle("silero-vad-unified.mlmodelc", R"({"inputs": []})");
    try {
        MLModel::load(p);
        FAIL() << "loaded";
    } catch (const MLNoExecutorError& e) {
        EXPECT_STREQ(e.what(), "no executor for silero-vad-unified on this platform");
        EXPECT_FALSE(isModelBundleError(e));
    }
}

TEST_F(CoreMLModelTest, DescriptionLackingWhatTheModelNeedsIsNamed) {
    // "{}" declares nothing, so the executor is handed no "x" and no "gain".
    const fs::path p = bundle("test_scale.mlmodelc", "{}");
    MLModel model = MLModel::load(p);
    for (bool batch : {false, true}) {
        try {
            const auto input = scaleInput(row({1, 2, 3, 4}), 2.0);
            if (batch) (void)model.predictions({&input});
            else (void)model.prediction(input);
            ADD_FAILURE() << "predicted";
        } catch (const MLModelDescriptionError& e) {
            EXPECT_EQ(std::string(e.what()), "the model description " + (p / "metadata.json").string() +
                                                 " of test_scale lacks a feature the model needs (map::at)");
        }
    }
}

TEST_F(CoreMLModelTest, ExecutorFoundByFileStemWhenMetadataNamesNone) {
    std::string metadata = kScaleMetadata;
    const std::string key = "\"executor\": \"test_scale\",";
    metadata.erase(metadata.find(key), key.size());
    MLModel model = MLModel::load(bundle("test_scale.mlmodelc", metadata));
    EXPECT_EQ(model.executorKey(), "test_scale");
}

TEST_F(CoreMLModelTest, PluginExecutorFromEnvironment) {
    EXPECT_TRUE(executorPluginErrors().empty());
    ASSERT_TRUE(hasExecutor("plugin_doubler", "main"));
    MLModel model = MLModel::load(bundle("plugin_doubler.mlmodelc", R"({
      "inputs": [{"name": "x", "dataType": "float32", "shape": [3]}],
      "outputs": [{"name": "y", "dataType": "float32", "shape": [3]}]})"));
    MLMultiArray x({3}, MLMultiArrayDataType::float32);
    x[2] = 1.5;
    auto out = model.prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"x", x}}));
    EXPECT_EQ(static_cast<double>((*out.multiArray("y"))[2]), 3.0);
}

TEST_F(CoreMLModelTest, InputsAreCheckedAndConverted) {
    MLModel model = MLModel::load(bundle("m.mlmodelc", kScaleMetadata));
    // Missing required input.
    MLDictionaryFeatureProvider noGain(std::map<std::string, MLMultiArray>{{"x", row({1, 2, 3, 4})}});
    EXPECT_THROW(model.prediction(noGain), CoreMLError);
    // Shape outside the ranges.
    EXPECT_THROW(model.prediction(scaleInput(row(std::vector<float>(9, 1.0f)), 1.0)), CoreMLError);
    // Wrong feature type.
    MLDictionaryFeatureProvider textGain(std::map<std::string, MLFeatureValue>{
        {"x", MLFeatureValue(row({1}))}, {"gain", MLFeatureValue::withString("2")}});
    EXPECT_THROW(model.prediction(textGain), CoreMLError);
    // A float16 input is converted to the declared float32; a shorter row is inside the ranges.
    MLMultiArray half({1, 2}, MLMultiArrayDataType::float16);
    half[1] = 1.5;
    auto out = model.prediction(scaleInput(half, 2.0));
    EXPECT_EQ(static_cast<double>((*out.multiArray("y"))[1]), 3.0);
    // Optional input passes through when given; undeclared inputs are never read.
    MLDictionaryFeatureProvider labelled(std::map<std::string, MLFeatureValue>{
        {"x", MLFeatureValue(row({1}))}, {"gain", MLFeatureValue::withInt64(1)},
        {"label", MLFeatureValue::withString("a")}, {"junk", MLFeatureValue::withInt64(3)}});
    EXPECT_EQ(model.prediction(labelled).featureValue("n")->int64Value(), 1);
}

TEST_F(CoreMLModelTest, OutputBackingsReceiveTheOutputs) {
    MLModel model = MLModel::load(bundle("m.mlmodelc", kScaleMetadata));
    MLMultiArray backing({1, 4}, MLMultiArrayDataType::float32, {16, 1});  // padded backing
    MLPredictionOptions options;
    options.outputBackings["y"] = backing;
    auto out = model.prediction(scaleInput(row({1, 2, 3, 4}), 3.0), options);
    EXPECT_TRUE(out.multiArray("y")->isIdenticalTo(backing));
    EXPECT_EQ(static_cast<double>(backing[3]), 12.0);

    MLPredictionOptions wrongShape;
    wrongShape.outputBackings["y"] = MLMultiArray({1, 3}, MLMultiArrayDataType::float32);
    EXPECT_THROW(model.prediction(scaleInput(row({1, 2, 3, 4}), 1.0), wrongShape), CoreMLError);
    MLPredictionOptions unknown;
    unknown.outputBackings["z"] = backing;
    EXPECT_THROW(model.prediction(scaleInput(row({1, 2, 3, 4}), 1.0), unknown), CoreMLError);
}

TEST_F(CoreMLModelTest, ExecutorMayRefuseBackings) {
    registerExecutor("no_backings", "main", makeFunctionExecutor(
                                                [](const auto&, const MLState*) {
                                                    return std::map<std::string, MLFeatureValue>{
                                                        {"y", MLFeatureValue(MLMultiArray({1}, MLMultiArrayDataType::float32))}};
                                                },
                                                false));
    MLModel model = MLModel::load(bundle("no_backings.mlmodelc", R"({"outputs": [{"name": "y", "dataType": "float32", "shape": [1]}]})"));
    EXPECT_NO_THROW(model.prediction(MLDictionaryFeatureProvider()));
    MLPredictionOptions options;
    options.outputBackings["y"] = MLMultiArray({1}, MLMultiArrayDataType::float32);
    EXPECT_THROW(model.prediction(MLDictionaryFeatureProvider(), options), MLOutputBackingsRefusedError);
    unregisterExecutor("no_backings", "main");
}

TEST_F(CoreMLModelTest, EveryPredictionReturnsFreshArrays) {
    // An executor that hands back the same cached array every time.
    MLMultiArray cached({1}, MLMultiArrayDataType::float32);
    registerExecutor("cached", "main", makeFunctionExecutor([cached](const auto&, const MLState*) {
                         cached[0] = static_cast<double>(cached[0]) + 1.0;
                         return std::map<std::string, MLFeatureValue>{{"y", MLFeatureValue(cached)}};
                     }));
    MLModel model = MLModel::load(bundle("cached.mlmodelc", R"({"outputs": [{"name": "y", "dataType": "float32", "shape": [1]}]})"));
    MLMultiArray first = *model.prediction(MLDictionaryFeatureProvider()).multiArray("y");
    MLMultiArray second = *model.prediction(MLDictionaryFeatureProvider()).multiArray("y");
    EXPECT_FALSE(first.isIdenticalTo(second));
    EXPECT_FALSE(first.isIdenticalTo(cached));
    EXPECT_EQ(static_cast<double>(first[0]), 1.0);
    EXPECT_EQ(static_cast<double>(second[0]), 2.0);
    unregisterExecutor("cached", "main");
}

TEST_F(CoreMLModelTest, BatchPredictionsCheckEveryProviderAndReturnWhatTheExecutorAnswers) {
    MLModel model = MLModel::load(bundle("m.mlmodelc", kScaleMetadata));
    auto a = scaleInput(row({1, 2}), 2.0);
    auto b = scaleInput(row({3}), -1.0);
    auto results = model.predictions({&a, &b});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(static_cast<double>((*results[0].multiArray("y"))[1]), 4.0);
    EXPECT_EQ(static_cast<double>((*results[1].multiArray("y"))[0]), -3.0);
    EXPECT_TRUE(model.predictions({}).empty());
    // One bad provider fails the batch before the executor runs.
    MLDictionaryFeatureProvider noGain(std::map<std::string, MLMultiArray>{{"x", row({1})}});
    calls_ = 0;
    EXPECT_THROW(model.predictions({&a, &noGain}), CoreMLError);
    EXPECT_EQ(calls_, 0);

    // An executor may answer a batch with another count.
    struct Short : MLExecutor {
        std::map<std::string, MLFeatureValue> predict(const std::map<std::string, MLFeatureValue>&,
                                                      const MLState*) override {
            return {{"y", MLFeatureValue(MLMultiArray({1}, MLMultiArrayDataType::float32))}};
        }
        std::vector<std::map<std::string, MLFeatureValue>> predictBatch(
            const std::vector<std::map<std::string, MLFeatureValue>>& inputs) override {
            auto all = MLExecutor::predictBatch(inputs);
            all.pop_back();
            return all;
        }
    };
    registerExecutor("short_batch", "main", [](const MLExecutorBundle&) { return std::make_shared<Short>(); });
    MLModel shortModel = MLModel::load(bundle("short_batch.mlmodelc", R"({"outputs": [{"name": "y", "dataType": "float32", "shape": [1]}]})"));
    MLDictionaryFeatureProvider none;
    EXPECT_EQ(shortModel.predictions({&none, &none, &none}).size(), 2u);
    unregisterExecutor("short_batch", "main");
}

TEST_F(CoreMLModelTest, StatePersistsAcrossFunctionsOfOneBundle) {
    fs::path p = bundle("stateful.mlmodelc", kStatefulMetadata);
    MLModel generate = MLModel::load(p);
    MLModelConfiguration prefillConfig;
    prefillConfig.functionName = "prefill";
    MLModel prefill = MLModel::load(p, prefillConfig);
    EXPECT_EQ(generate.modelDescription().functionName, "generate");
    EXPECT_EQ(generate.modelDescription().functionNames, (std::vector<std::string>{"prefill", "generate"}));
    EXPECT_EQ(generate.modelDescription().input("v")->multiArrayConstraint->shapeConstraint.enumeratedShapes.size(), 2u);
    ASSERT_EQ(prefill.modelDescription().states.size(), 1u);
    EXPECT_EQ(prefill.modelDescription().states[0].stateConstraint->dataType, MLMultiArrayDataType::float16);

    MLState state = generate.makeState();
    MLMultiArray v({2}, MLMultiArrayDataType::float32);
    v[0] = 1;
    v[1] = 2;
    MLDictionaryFeatureProvider in(std::map<std::string, MLMultiArray>{{"v", v}});
    prefill.prediction(in, state);
    auto out = generate.prediction(in, state);
    MLMultiArray sum = *out.multiArray("sum");
    EXPECT_EQ(sum.dataType(), MLMultiArrayDataType::float16);  // converted to the declared type
    EXPECT_EQ(static_cast<double>(sum[1]), 4.0);

    state.withMultiArray("acc", [](MLMultiArray& acc) {
        EXPECT_EQ(acc.shape(), (Shape{2}));
        EXPECT_EQ(acc.strides(), (Strides{1}));
        EXPECT_EQ(acc.dataType(), MLMultiArrayDataType::float16);
        acc.data<Float16>()[0] = static_cast<Float16>(10.0f);
    });
    out = generate.prediction(in, generate.makeState());  // a new state starts from zero
    EXPECT_EQ(static_cast<double>((*out.multiArray("sum"))[0]), 1.0);
    out = generate.prediction(in, state);
    EXPECT_EQ(static_cast<double>((*out.multiArray("sum"))[0]), 11.0);
    EXPECT_THROW(state.withMultiArray("nope", [](MLMultiArray&) {}), CoreMLError);

    MLModelConfiguration bad;
    bad.functionName = "decode";
    EXPECT_THROW(MLModel::load(p, bad), CoreMLError);
    EXPECT_EQ(MLModelAsset::fromURL(p).functionNames(), (std::vector<std::string>{"prefill", "generate"}));
}

TEST_F(CoreMLModelTest, CapabilitiesCanBeOverridden) {
    MLModel model = MLModel::load(bundle("stateful.mlmodelc", kStatefulMetadata));
    {
        ScopedCapabilities old(OperatingSystemVersion{14, 5, 0}, std::nullopt);
        EXPECT_FALSE(isOperatingSystemAtLeast(15));
        EXPECT_FALSE(supportsState());
        EXPECT_THROW(model.makeState(), CoreMLError);
    }
    {
        ScopedCapabilities forced(OperatingSystemVersion{14, 0, 0}, true);
        EXPECT_TRUE(supportsState());
    }
    EXPECT_TRUE(isOperatingSystemAtLeast(15));
    EXPECT_NO_THROW(model.makeState());
}

TEST_F(CoreMLModelTest, PackageCompilesIntoTemporaryBundle) {
    fs::path pkg = bundle("test_scale.mlpackage", kScaleMetadata, false);
    zov::atomicWriteFile(pkg / "weights" / "w.bin", "w");
    // The compiled copy and the folder made for it go with whoever holds them
    // last: the handle, a model loaded from it, or a model loaded from the package.
    fs::path compiled;
    {
        const MLCompiledModel copy = MLModel::compileModel(pkg);
        compiled = copy.path();
        EXPECT_EQ(compiled.filename(), "test_scale.mlmodelc");
        EXPECT_TRUE(fs::exists(compiled / "coremldata.bin"));
        EXPECT_TRUE(fs::exists(compiled / "weights" / "w.bin"));
        EXPECT_EQ(MLModel::load(compiled).modelDescription().inputs.size(), 3u);
        fs::rename(compiled, root_ / "moved.mlmodelc");  // a caller keeping the bundle elsewhere
    }
    EXPECT_FALSE(fs::exists(compiled.parent_path()));
    EXPECT_TRUE(fs::exists(root_ / "moved.mlmodelc" / "coremldata.bin"));

    for (const bool fromHandle : {true, false}) {
        MLModel model = fromHandle ? MLModel::load(MLModel::compileModel(pkg)) : MLModel::load(pkg);
        compiled = model.bundlePath();
        EXPECT_EQ(model.executorKey(), "test_scale");
        EXPECT_TRUE(fs::exists(compiled / "coremldata.bin"));
        model = MLModel();
        EXPECT_FALSE(fs::exists(compiled.parent_path())) << fromHandle;
    }

    EXPECT_THROW(MLModel::compileModel(root_ / "none.mlpackage"), MLModelBundleError);
}

TEST_F(CoreMLModelTest, PredictionsFromSeveralThreads) {
    MLModel model = MLModel::load(bundle("m.mlmodelc", kScaleMetadata));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                auto out = model.prediction(scaleInput(row({1, 1, 1, static_cast<float>(t)}), 2.0));
                if (static_cast<double>((*out.multiArray("y"))[3]) != 2.0 * t) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(calls_.load(), 200);
}
