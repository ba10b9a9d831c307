#pragma once
// Feature providers that hand arrays to a model without copying them, and
// chain one model's output into the next model's input.
#include "platform/coreml/features.hpp"
#include "platform/coreml/model.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zov::speech {

using platform::coreml::MLFeatureProvider;
using platform::coreml::MLFeatureValue;

class ZeroCopyFeatureProvider : public MLFeatureProvider {
public:
    explicit ZeroCopyFeatureProvider(std::map<std::string, MLFeatureValue> features) : features_(std::move(features)) {}

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& featureName) const override;
    const std::map<std::string, MLFeatureValue>& features() const { return features_; }

    // A provider whose only feature is `from`'s `outputName` under the name
    // `to`; none when `from` lacks it.
    static std::optional<ZeroCopyFeatureProvider> chain(const MLFeatureProvider& from, const std::string& outputName,
                                                        const std::string& to);

private:
    std::map<std::string, MLFeatureValue> features_;
};

class ZeroCopyDiarizerFeatureProvider : public MLFeatureProvider {
public:
    explicit ZeroCopyDiarizerFeatureProvider(std::map<std::string, MLFeatureValue> features)
        : features_(std::move(features)) {}

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& featureName) const override;
    const std::map<std::string, MLFeatureValue>& features() const { return features_; }

    // The additional features plus `from`'s `outputName` under `to` (which
    // replaces an additional feature of that name); none when `from` lacks it.
    static std::optional<ZeroCopyDiarizerFeatureProvider> chain(
        const MLFeatureProvider& from, const std::string& outputName, const std::string& to,
        const std::map<std::string, MLFeatureValue>& additionalFeatures = {});

    // One provider per pair, up to the shorter list: "waveform" and "mask".
    static std::vector<ZeroCopyDiarizerFeatureProvider> batchProvider(
        const std::vector<platform::coreml::MLMultiArray>& waveforms,
        const std::vector<platform::coreml::MLMultiArray>& masks);

private:
    std::map<std::string, MLFeatureValue> features_;
};

// The model's prediction with these inputs and options; failures pass unchanged.
platform::coreml::MLDictionaryFeatureProvider compatPrediction(const platform::coreml::MLModel& model,
                                                               const MLFeatureProvider& from,
                                                               const platform::coreml::MLPredictionOptions& options = {});

}  // namespace zov::speech
