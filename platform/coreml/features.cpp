#include "platform/coreml/features.hpp"

namespace zov::platform::coreml {

std::string featureTypeName(MLFeatureType type) {
    switch (type) {
        case MLFeatureType::invalid: return "invalid";
        case MLFeatureType::int64: return "int64";
        case MLFeatureType::double_: return "double";
        case MLFeatureType::string: return "string";
        case MLFeatureType::image: return "image";
        case MLFeatureType::multiArray: return "multiArray";
        case MLFeatureType::dictionary: return "dictionary";
        case MLFeatureType::sequence: return "sequence";
        case MLFeatureType::state: return "state";
    }
    return "invalid";
}

MLFeatureValue::MLFeatureValue(MLMultiArray array) {
    if (array) value_ = std::move(array);
}

MLFeatureValue MLFeatureValue::withInt64(std::int64_t v) {
    MLFeatureValue f;
    f.value_ = v;
    return f;
}

MLFeatureValue MLFeatureValue::withDouble(double v) {
    MLFeatureValue f;
    f.value_ = v;
    return f;
}

MLFeatureValue MLFeatureValue::withString(std::string v) {
    MLFeatureValue f;
    f.value_ = std::move(v);
    return f;
}

MLFeatureType MLFeatureValue::type() const {
    switch (value_.index()) {
        case 1: return MLFeatureType::int64;
        case 2: return MLFeatureType::double_;
        case 3: return MLFeatureType::string;
        case 4: return MLFeatureType::multiArray;
        default: return MLFeatureType::invalid;
    }
}

std::optional<MLMultiArray> MLFeatureValue::multiArrayValue() const {
    if (auto* a = std::get_if<MLMultiArray>(&value_)) return *a;
    return std::nullopt;
}

std::int64_t MLFeatureValue::int64Value() const {
    if (auto* i = std::get_if<std::int64_t>(&value_)) return *i;
    if (auto* d = std::get_if<double>(&value_)) {
        if (*d >= -9.2e18 && *d <= 9.2e18) return static_cast<std::int64_t>(*d);
    }
    return 0;
}

double MLFeatureValue::doubleValue() const {
    if (auto* d = std::get_if<double>(&value_)) return *d;
    if (auto* i = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*i);
    return 0.0;
}

std::string MLFeatureValue::stringValue() const {
    if (auto* s = std::get_if<std::string>(&value_)) return *s;
    return {};
}

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary)
    : dictionary_(std::move(dictionary)) {}

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(const std::map<std::string, MLMultiArray>& arrays) {
    for (const auto& [name, array] : arrays) dictionary_.emplace(name, MLFeatureValue(array));
}

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& [name, _] : dictionary_) names.insert(name);
    return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(const std::string& featureName) const {
    auto it = dictionary_.find(featureName);
    if (it == dictionary_.end()) return std::nullopt;
    return it->second;
}

std::optional<MLMultiArray> MLDictionaryFeatureProvider::multiArray(const std::string& name) const {
    auto it = dictionary_.find(name);
    if (it == dictionary_.end()) return std::nullopt;
    return it->second.multiArrayValue();
}

}  // namespace zov::platform::coreml
