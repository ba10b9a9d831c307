// Encoding, contract checks and scoring of the form-option scorer.
#include "speech/asr/formscorer/pelto_forms.hpp"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/cancellation.hpp"

namespace zov::speech {

namespace coreml = platform::coreml;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

PeltoFormsError PeltoFormsError::invalidOptionCount(std::int64_t count) {
    return {Case::invalidOptionCount, "PEL-TO-FORMS requires 2\u201332 options; received " + std::to_string(count) + "."};
}
PeltoFormsError PeltoFormsError::emptyOption(std::int64_t index) {
    return {Case::emptyOption, "PEL-TO-FORMS option " + std::to_string(index) + " is empty."};
}
PeltoFormsError PeltoFormsError::invalidModel(const std::string& reason) {
    return {Case::invalidModel, "Invalid PEL-TO-FORMS model: " + reason};
}
PeltoFormsError PeltoFormsError::invalidOutput(const std::string& reason) {
    return {Case::invalidOutput, "Invalid PEL-TO-FORMS output: " + reason};
}
PeltoFormsError PeltoFormsError::emptyContext() { return {Case::emptyContext, "PEL-TO-FORMS requires a nonempty context."}; }

namespace {

constexpr std::int64_t kContext = PeltoFormsManager::contextByteLimit;
constexpr std::int64_t kOption = PeltoFormsManager::optionByteLimit;
constexpr std::int64_t kSlots = PeltoFormsManager::maximumOptions;

struct Feature {
    const char* name;
    coreml::Shape shape;
};
const Feature kInputs[] = {{"context_ids", {1, kContext}}, {"option_ids", {1, kSlots, kOption}}, {"option_mask", {1, kSlots}}};
const Feature kOutputs[] = {{"logits", {1, kSlots}}, {"probabilities", {1, kSlots}}};

bool declares(const coreml::MLFeatureDescription* d, MLMultiArrayDataType type, const coreml::Shape& shape) {
    return d && d->type == coreml::MLFeatureType::multiArray && d->multiArrayConstraint &&
           d->multiArrayConstraint->dataType == type && d->multiArrayConstraint->shape == shape;
}

}  // namespace

PeltoFormsInput::PeltoFormsInput(std::string_view context, const std::vector<std::string>& options) {
    if (context.empty()) throw PeltoFormsError::emptyContext();
    const auto count = static_cast<std::int64_t>(options.size());
    if (count < PeltoFormsManager::minimumOptions || count > kSlots) throw PeltoFormsError::invalidOptionCount(count);
    contextIds.assign(kContext, 0);
    optionIds.assign(kSlots * kOption, 0);
    optionMask.assign(kSlots, 0);
    // Cut by bytes, even inside a multi-byte character.
    contextWasTruncated = static_cast<std::int64_t>(context.size()) > kContext;
    for (std::int64_t k = 0; k < std::min<std::int64_t>(static_cast<std::int64_t>(context.size()), kContext); ++k)
        contextIds[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(context[static_cast<std::size_t>(k)]) + 1;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::string& option = options[static_cast<std::size_t>(i)];
        if (option.empty()) throw PeltoFormsError::emptyOption(i);
        if (static_cast<std::int64_t>(option.size()) > kOption) truncatedOptionIndices.push_back(i);
        for (std::int64_t k = 0; k < std::min<std::int64_t>(static_cast<std::int64_t>(option.size()), kOption); ++k)
            optionIds[static_cast<std::size_t>(i * kOption + k)] = static_cast<std::uint8_t>(option[static_cast<std::size_t>(k)]) + 1;
        optionMask[static_cast<std::size_t>(i)] = 1;
    }
}

PeltoFormsOutput::PeltoFormsOutput(const std::vector<float>& allLogits, const std::vector<float>& raw,
                                   std::int64_t optionCount) {
    const std::int64_t n = optionCount;
    if (n < PeltoFormsManager::minimumOptions || n > kSlots || static_cast<std::int64_t>(allLogits.size()) != kSlots ||
        static_cast<std::int64_t>(raw.size()) != kSlots)
        throw PeltoFormsError::invalidOutput("Unexpected output size");
    auto finite = [](float v) { return std::isfinite(v); };
    if (!std::all_of(allLogits.begin(), allLogits.end(), finite) || !std::all_of(raw.begin(), raw.end(), finite))
        throw PeltoFormsError::invalidOutput("Model outputs contain a nonfinite value");
    if (std::any_of(raw.begin(), raw.end(), [](float p) { return p < 0 || p > 1; }))
        throw PeltoFormsError::invalidOutput("Probabilities must be between zero and one");
    if (std::any_of(raw.begin() + n, raw.end(), [](float p) { return p != 0; }))
        throw PeltoFormsError::invalidOutput("Padded options received probability mass");
    logits.assign(allLogits.begin(), allLogits.begin() + n);
    const double m = *std::max_element(logits.begin(), logits.end());
    std::vector<double> e;
    double sum = 0;
    for (float x : logits) {
        e.push_back(std::exp(static_cast<double>(x) - m));
        sum += e.back();
    }
    for (double v : e) probabilities.push_back(static_cast<float>(v / sum));
    selectedIndex = std::max_element(probabilities.begin(), probabilities.end()) - probabilities.begin();
    rawProbabilities.assign(raw.begin(), raw.begin() + n);
}

PeltoFormsManager::PeltoFormsManager(coreml::MLModel model) : model_(std::move(model)) {
    const auto& d = model_.modelDescription();
    std::vector<std::string> names;
    for (const auto& in : d.inputs) names.push_back(in.name);
    std::sort(names.begin(), names.end());
    if (names != std::vector<std::string>{"context_ids", "option_ids", "option_mask"})
        throw PeltoFormsError::invalidModel("Unexpected input names");
    for (const auto& f : kInputs)
        if (!declares(d.input(f.name), MLMultiArrayDataType::int32, f.shape))
            throw PeltoFormsError::invalidModel(std::string("Unexpected shape or type for ") + f.name);
    for (const auto& f : kOutputs)
        if (!declares(d.output(f.name), MLMultiArrayDataType::float32, f.shape))
            throw PeltoFormsError::invalidModel(std::string("Unexpected shape or type for ") + f.name);
}

PeltoFormsResult PeltoFormsManager::score(std::string_view context, const std::vector<std::string>& options,
                                          const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    cancel.checkCancelled();
    const PeltoFormsInput input(context, options);
    auto array = [](const std::vector<std::int32_t>& values, const coreml::Shape& shape) {
        MLMultiArray a(shape, MLMultiArrayDataType::int32);
        std::copy(values.begin(), values.end(), a.data<std::int32_t>());
        return a;
    };
    const auto out = model_.prediction(coreml::MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{
        {"context_ids", array(input.contextIds, kInputs[0].shape)},
        {"option_ids", array(input.optionIds, kInputs[1].shape)},
        {"option_mask", array(input.optionMask, kInputs[2].shape)}}));
    std::vector<std::vector<float>> read;
    for (const auto& f : kOutputs) {
        auto a = out.multiArray(f.name);
        if (!a || !*a || a->dataType() != MLMultiArrayDataType::float32 || a->shape() != f.shape)
            throw PeltoFormsError::invalidOutput(std::string(f.name) + " must be float32 [1, 32]");
        std::vector<float> values(kSlots);
        for (std::int64_t i = 0; i < kSlots; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>((*a)[i].doubleValue());
        read.push_back(std::move(values));
    }
    const PeltoFormsOutput checked(read[0], read[1], static_cast<std::int64_t>(options.size()));
    PeltoFormsResult r;
    r.selectedIndex = checked.selectedIndex;
    r.selectedOption = options[static_cast<std::size_t>(checked.selectedIndex)];
    r.probabilities = checked.probabilities;
    r.rawProbabilities = checked.rawProbabilities;
    r.logits = checked.logits;
    r.contextWasTruncated = input.contextWasTruncated;
    r.truncatedOptionIndices = input.truncatedOptionIndices;
    return r;
}

}  // namespace zov::speech
