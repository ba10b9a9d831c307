#include "speech/runtime/feature_providers.hpp"

namespace zov::speech {

namespace {
std::set<std::string> namesOf(const std::map<std::string, MLFeatureValue>& features) {
    std::set<std::string> names;
    for (const auto& [name, _] : features) names.insert(name);
    return names;
}
std::optional<MLFeatureValue> valueOf(const std::map<std::string, MLFeatureValue>& features, const std::string& name) {
    auto it = features.find(name);
    if (it == features.end()) return std::nullopt;
    return it->second;
}
}  // namespace

std::set<std::string> ZeroCopyFeatureProvider::featureNames() const { return namesOf(features_); }
std::optional<MLFeatureValue> ZeroCopyFeatureProvider::featureValue(const std::string& featureName) const {
    return valueOf(features_, featureName);
}

std::optional<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const MLFeatureProvider& from,
                                                                      const std::string& outputName,
                                                                      const std::string& to) {
    auto value = from.featureValue(outputName);
    if (!value) return std::nullopt;
    return ZeroCopyFeatureProvider({{to, *value}});
}

std::set<std::string> ZeroCopyDiarizerFeatureProvider::featureNames() const { return namesOf(features_); }
std::optional<MLFeatureValue> ZeroCopyDiarizerFeatureProvider::featureValue(const std::string& featureName) const {
    return valueOf(features_, featureName);
}

std::optional<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(
    const MLFeatureProvider& from, const std::string& outputName, const std::string& to,
    const std::map<std::string, MLFeatureValue>& additionalFeatures) {
    auto value = from.featureValue(outputName);
    if (!value) return std::nullopt;
    auto features = additionalFeatures;
    features[to] = *value;
    return ZeroCopyDiarizerFeatureProvider(std::move(features));
}

std::vector<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::batchProvider(
    const std::vector<platform::coreml::MLMultiArray>& waveforms,
    const std::vector<platform::coreml::MLMultiArray>& masks) {
    std::vector<ZeroCopyDiarizerFeatureProvider> out;
    const std::size_t n = std::min(waveforms.size(), masks.size());
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.emplace_back(std::map<std::string, MLFeatureValue>{{"waveform", MLFeatureValue(waveforms[i])},
                                                               {"mask", MLFeatureValue(masks[i])}});
    return out;
}

platform::coreml::MLDictionaryFeatureProvider compatPrediction(const platform::coreml::MLModel& model,
                                                               const MLFeatureProvider& from,
                                                               const platform::coreml::MLPredictionOptions& options) {
    return model.prediction(from, options);
}

}  // namespace zov::speech
