#pragma once
// Feature values and providers: the named inputs and outputs of a prediction.
#include "platform/coreml/multi_array.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace zov::platform::coreml {

// Raw values are the platform's.
enum class MLFeatureType : std::int32_t {
    invalid = 0,
    int64 = 1,
    double_ = 2,
    string = 3,
    image = 4,
    multiArray = 5,
    dictionary = 6,
    sequence = 7,
    state = 8,
};

// "int64", "double", "string", "multiArray", "state", ...
std::string featureTypeName(MLFeatureType type);

// One value: a multi-array (shared, not copied), an integer, a double or text.
class MLFeatureValue {
public:
    MLFeatureValue() = default;  // invalid
    MLFeatureValue(MLMultiArray array);  // NOLINT: implicit, the common case
    static MLFeatureValue withMultiArray(MLMultiArray array) { return MLFeatureValue(std::move(array)); }
    static MLFeatureValue withInt64(std::int64_t v);
    static MLFeatureValue withDouble(double v);
    static MLFeatureValue withString(std::string v);

    MLFeatureType type() const;
    bool isUndefined() const { return type() == MLFeatureType::invalid; }

    // The array when this is a multi-array value, else none.
    std::optional<MLMultiArray> multiArrayValue() const;
    // 0, 0.0 and "" when the value is of another type (numbers convert between each other).
    std::int64_t int64Value() const;
    double doubleValue() const;
    std::string stringValue() const;

private:
    std::variant<std::monostate, std::int64_t, double, std::string, MLMultiArray> value_;
};

class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider() = default;
    virtual std::set<std::string> featureNames() const = 0;
    virtual std::optional<MLFeatureValue> featureValue(const std::string& featureName) const = 0;
};

// Immutable provider over a name-to-value map; values are shared, not copied.
class MLDictionaryFeatureProvider : public MLFeatureProvider {
public:
    MLDictionaryFeatureProvider() = default;
    explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary);
    // Convenience: every array wrapped as a multi-array value.
    explicit MLDictionaryFeatureProvider(const std::map<std::string, MLMultiArray>& arrays);

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& featureName) const override;
    const std::map<std::string, MLFeatureValue>& dictionary() const { return dictionary_; }

    // The multi-array under `name`, else none.
    std::optional<MLMultiArray> multiArray(const std::string& name) const;

private:
    std::map<std::string, MLFeatureValue> dictionary_;
};

}  // namespace zov::platform::coreml
