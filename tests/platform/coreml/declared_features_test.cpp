// The stand-ins' shared check of a declared input, on its own: which
// descriptions it lets a stand-in index, and the shape it hands back.
#include "tests/plugins/declared_features.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/coreml/coreml.hpp"

namespace {

using namespace zov::platform::coreml;
namespace standin = zov::testing::standin;

MLExecutorBundle bundleWith(const std::string& feature) {
    MLExecutorBundle b;
    b.folder = "/models/ls_eend_dih3_100ms.mlmodelc";
    b.description.inputs =
        parseBundleDescription(R"({"inputs": [{"name": "features", )" + feature + "}]}", "row").functions.at(0).inputs;
    return b;
}

struct Row {
    const char* what;
    std::string feature;  // the feature's members after its name
    standin::Extents extents;
    std::optional<Shape> shape;  // none: refused
    std::optional<MLMultiArrayDataType> type = std::nullopt;
};

TEST(StandInDeclaredInput, TakesWhatItCanIndexWithTheShapeItIndexes) {
    const standin::Extents mels = {1, standin::kAny, standin::Extent::atLeast(1)};
    // Batches of one or two rows, each of at least 9 values.
    const standin::Extents rows = {{1, 2}, standin::kAny, standin::Extent::atLeast(9)};
    const std::string f32 = R"("dataType": "float32", )";
    const Row table[] = {
        {"declared shape", f32 + R"("shape": [1, 45, 128])", mels, Shape{1, 45, 128}},
        {"rank below", f32 + R"("shape": [45, 128])", mels, std::nullopt},
        {"rank above", f32 + R"("shape": [1, 1, 45, 128])", mels, std::nullopt},
        {"exact extent off", f32 + R"("shape": [2, 45, 128])", mels, std::nullopt},
        {"extent below its least", f32 + R"("shape": [1, 45, 0])", mels, std::nullopt},
        {"extent above its range", f32 + R"("shape": [3, 7, 9])", rows, std::nullopt},
        {"no shape, no constraint", f32 + R"("type": "multiArray")", mels, std::nullopt},

        {"ranges beside a shape", f32 + R"("shape": [1, 45, 128], "shapeConstraint": {"ranges": [[1, 1], [1, -1], [1, 128]]})",
         mels, Shape{1, 45, 128}},
        {"ranges, no shape: their lower bounds", f32 + R"("shapeConstraint": {"ranges": [[1, 1], [45, -1], [80, 128]]})",
         mels, Shape{1, 45, 80}},
        {"ranges from zero where any extent is read", f32 + R"("shapeConstraint": {"ranges": [[1, 2], [0, -1], [9, 4099]]})",
         rows, Shape{1, 0, 9}},
        {"range's lower bound below the least", f32 + R"("shapeConstraint": {"ranges": [[1, 1], [1, -1], [0, 128]]})",
         mels, std::nullopt},
        {"range's upper bound above the most", f32 + R"("shapeConstraint": {"ranges": [[1, 3], [1, -1], [9, 9]]})", rows,
         std::nullopt},
        {"range unbounded where bounded", f32 + R"("shapeConstraint": {"ranges": [[1, -1], [1, -1], [9, -1]]})", rows,
         std::nullopt},
        {"range off an exact extent", f32 + R"("shapeConstraint": {"ranges": [[2, 2], [1, -1], [1, 128]]})", mels,
         std::nullopt},
        {"ranges of another rank", f32 + R"("shapeConstraint": {"ranges": [[1, 1], [1, 128]]})", mels, std::nullopt},
        {"shape outside the ranges beside it", f32 + R"("shape": [1, 45, 0], "shapeConstraint": {"ranges": [[1, 1], [1, -1], [1, 128]]})",
         mels, std::nullopt},

        {"enumerated beside a shape", f32 + R"("shape": [1, 45, 128], "shapeConstraint": {"enumerated": [[1, 45, 128], [1, 15, 64]]})",
         mels, Shape{1, 45, 128}},
        {"enumerated, no shape: the one of fewest values",
         f32 + R"("shapeConstraint": {"enumerated": [[1, 45, 128], [1, 15, 64], [1, 1000, 80]]})", mels, Shape{1, 15, 64}},
        {"enumerated of equal size: the first", f32 + R"("shapeConstraint": {"enumerated": [[1, 10, 6], [1, 6, 10]]})",
         mels, Shape{1, 10, 6}},
        {"enumerated past 64 bits of values", f32 + R"("shapeConstraint": {"enumerated": [[1, 1099511627776, 1099511627776], [1, 3, 7]]})",
         mels, Shape{1, 3, 7}},
        {"enumerated shape below the least", f32 + R"("shapeConstraint": {"enumerated": [[1, 45, 128], [1, 45, 0]]})", mels,
         std::nullopt},
        {"enumerated shape above its range", f32 + R"("shapeConstraint": {"enumerated": [[2, 5, 9], [3, 5, 9]]})", rows,
         std::nullopt},
        {"shape outside the enumerated beside it", f32 + R"("shape": [1, 45, 0], "shapeConstraint": {"enumerated": [[1, 45, 128]]})",
         mels, std::nullopt},
        {"enumerated shape of another rank", f32 + R"("shapeConstraint": {"enumerated": [[1, 45, 128], [45, 128]]})", mels,
         std::nullopt},

        {"data type read in place", f32 + R"("shape": [1, 45, 128])", mels, Shape{1, 45, 128}, MLMultiArrayDataType::float32},
        {"data type other than read in place", R"("dataType": "float16", "shape": [1, 45, 128])", mels, std::nullopt,
         MLMultiArrayDataType::float32},
        {"data type, no shape", R"("dataType": "float16", "shapeConstraint": {"ranges": [[1, 1], [1, -1], [1, 128]]})",
         mels, Shape{1, 1, 1}, MLMultiArrayDataType::float16},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        const auto b = bundleWith(row.feature);
        if (row.shape) {
            EXPECT_EQ(standin::input(b, "features", row.extents, row.type), *row.shape);
            continue;
        }
        try {
            (void)standin::input(b, "features", row.extents, row.type);
            ADD_FAILURE() << "taken";
        } catch (const MLModelDescriptionError& e) {
            EXPECT_NE(std::string(e.what()).find("ls_eend_dih3_100ms.mlmodelc/metadata.json: input \"features\""),
                      std::string::npos)
                << e.what();
        }
    }
}

// A refusal names what the description declares, its constraint when it has no shape.
TEST(StandInDeclaredInput, RefusalNamesTheDeclaredConstraint) {
    const standin::Extents mels = {1, standin::kAny, standin::Extent::atLeast(1)};
    const auto refusal = [&](const std::string& feature) {
        try {
            (void)standin::input(bundleWith(R"("dataType": "float32", )" + feature), "features", mels);
        } catch (const MLModelDescriptionError& e) {
            return std::string(e.what());
        }
        return std::string("taken");
    };
    EXPECT_EQ(refusal(R"("shape": [1, 45, 0])"),
              "model description /models/ls_eend_dih3_100ms.mlmodelc/metadata.json: input \"features\" must take shapes "
              "[1, *, >=1] only (declares [1, 45, 0])");
    EXPECT_EQ(refusal(R"("shapeConstraint": {"ranges": [[1, 1], [1, -1], [0, 128]]})"),
              "model description /models/ls_eend_dih3_100ms.mlmodelc/metadata.json: input \"features\" must take shapes "
              "[1, *, >=1] only (declares ranges [1, >=1, 0..128])");
    EXPECT_EQ(refusal(R"("shapeConstraint": {"enumerated": [[1, 45, 128], [1, 45, 0]]})"),
              "model description /models/ls_eend_dih3_100ms.mlmodelc/metadata.json: input \"features\" must take shapes "
              "[1, *, >=1] only (declares shapes [1, 45, 128], [1, 45, 0])");
}

}  // namespace
