#include "speech/tts/kokoro/frontends/mandarin/g2pw_model.hpp"

#include <cstring>
#include <limits>

#include "platform/coreml/features.hpp"

namespace zov::speech {

namespace cm = platform::coreml;

namespace {

std::string shapeText(const cm::Shape& shape) {
    std::string s = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
}

template <class T>
cm::MLMultiArray makeArray(const std::vector<T>& values, const cm::Shape& shape, cm::MLMultiArrayDataType type) {
    const std::int64_t expected = cm::elementCount(shape);
    if (expected != static_cast<std::int64_t>(values.size()))
        throw MandarinG2pwModel::InferenceError::shapeMismatch("expected " + std::to_string(expected) +
                                                               " elements for shape " + shapeText(shape) + ", got " +
                                                               std::to_string(values.size()));
    cm::MLMultiArray array(shape, type);
    if (!values.empty()) std::memcpy(array.dataPointer(), values.data(), values.size() * sizeof(T));
    return array;
}

std::vector<float> flatten(const cm::MLMultiArray& a) {
    std::vector<float> out(static_cast<std::size_t>(a.count()));
    for (std::int64_t i = 0; i < a.count(); ++i) out[static_cast<std::size_t>(i)] = a[i].floatValue();
    return out;
}

// The last declared dimension of a multi-array feature, if it declares one.
std::optional<std::int64_t> lastDimension(const cm::MLFeatureDescription* f) {
    if (!f || !f->multiArrayConstraint || f->multiArrayConstraint->shape.empty()) return std::nullopt;
    return f->multiArrayConstraint->shape.back();
}

}  // namespace

MandarinG2pwModel::InferenceError::InferenceError(Kind kind, std::string detail, std::string description)
    : zov::Error(std::move(description)), kind_(kind), detail_(std::move(detail)) {}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::missingOutput(std::string name) {
    std::string d = "g2pW model output '" + name + "' is missing";
    return InferenceError(Kind::missingOutput, std::move(name), std::move(d));
}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::shapeMismatch(std::string detail) {
    std::string d = "g2pW shape mismatch: " + detail;
    return InferenceError(Kind::shapeMismatch, std::move(detail), std::move(d));
}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::signatureMismatch(std::string detail) {
    std::string d = "g2pW model signature mismatch: " + detail;
    return InferenceError(Kind::signatureMismatch, std::move(detail), std::move(d));
}

const std::vector<std::string>& MandarinG2pwModel::inputNames() {
    static const std::vector<std::string> names = {"input_ids",    "attention_mask", "token_type_ids",
                                                   "phoneme_mask", "char_ids",       "position_ids"};
    return names;
}

std::optional<int> MandarinG2pwModel::validate(const cm::MLModel& model, std::size_t labelCount) {
    const auto& d = model.modelDescription();
    for (const auto& name : inputNames())
        if (!d.input(name)) throw InferenceError::signatureMismatch("missing input '" + name + "'");
    if (!d.output("probs")) throw InferenceError::signatureMismatch("missing output 'probs'");
    if (const auto n = lastDimension(d.output("probs")); n && *n != static_cast<std::int64_t>(labelCount))
        throw InferenceError::signatureMismatch("model emits " + std::to_string(*n) +
                                                " labels but POLYPHONIC_CHARS.txt defines " + std::to_string(labelCount));
    const auto length = lastDimension(d.input("input_ids"));
    if (!length) return std::nullopt;
    // A sentence needs [CLS] and [SEP]; a shorter declared length cannot hold one.
    if (*length < 2 || *length > std::numeric_limits<int>::max())
        throw InferenceError::signatureMismatch("input 'input_ids' declares length " + std::to_string(*length) +
                                                ", which cannot hold [CLS] and [SEP]");
    return static_cast<int>(*length);
}

MandarinG2pwModel::MandarinG2pwModel(cm::MLModel model, MandarinBertTokenizer tokenizer,
                                     MandarinPolyphoneCatalog catalog, int maxLength)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)), maxLength_(maxLength) {
    if (const auto declared = validate(model_, catalog_.labels().size())) maxLength_ = *declared;
    if (maxLength_ < 2) throw InferenceError::signatureMismatch("a sentence length of " + std::to_string(maxLength_) +
                                                                " cannot hold [CLS] and [SEP]");
}

std::shared_ptr<MandarinG2pwModel> MandarinG2pwModel::load(const std::filesystem::path& folder) {
    auto tokenizer = MandarinBertTokenizer::load(folder / "vocab.txt");
    auto catalog = MandarinPolyphoneCatalog::load(folder / "POLYPHONIC_CHARS.txt");
    cm::MLModelConfiguration configuration;
    configuration.computeUnits = cm::MLComputeUnits::cpuOnly;
    auto model = cm::MLModel::load(folder / "g2pw.mlmodelc", configuration);
    return std::make_shared<MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog),
                                               MandarinBertTokenizer::defaultMaxLength);
}

std::vector<float> MandarinG2pwModel::phonemeMask(const std::vector<int>& candidates, std::size_t labelCount) {
    std::vector<float> mask(labelCount, 0.0f);
    for (int c : candidates)
        if (c >= 0 && static_cast<std::size_t>(c) < labelCount) mask[static_cast<std::size_t>(c)] = 1.0f;
    return mask;
}

std::vector<float> MandarinG2pwModel::runOne(const std::map<std::string, cm::MLMultiArray>& sentence,
                                             const std::vector<float>& mask, int charId, int targetPosition) const {
    auto inputs = sentence;
    inputs["phoneme_mask"] = makeArray(mask, {1, static_cast<std::int64_t>(mask.size())}, cm::MLMultiArrayDataType::float32);
    inputs["char_ids"] = makeArray(std::vector<std::int32_t>{charId}, {1}, cm::MLMultiArrayDataType::int32);
    inputs["position_ids"] = makeArray(std::vector<std::int32_t>{targetPosition}, {1}, cm::MLMultiArrayDataType::int32);
    const auto output = model_.prediction(cm::MLDictionaryFeatureProvider(inputs));
    const auto probs = output.multiArray("probs");
    if (!probs) throw InferenceError::missingOutput("probs");
    return flatten(*probs);
}

std::map<int, std::string> MandarinG2pwModel::disambiguate(const std::vector<std::string>& chars,
                                                           const std::vector<int>& targets) {
    std::lock_guard lock(mutex_);
    std::map<int, std::string> result;
    if (targets.empty()) return result;
    const auto encoded = tokenizer_.encode(chars, maxLength_);
    const cm::Shape shape = {1, static_cast<std::int64_t>(encoded.inputIds.size())};
    const std::map<std::string, cm::MLMultiArray> sentence = {
        {"input_ids", makeArray(encoded.inputIds, shape, cm::MLMultiArrayDataType::int32)},
        {"attention_mask", makeArray(encoded.attentionMask, shape, cm::MLMultiArrayDataType::int32)},
        {"token_type_ids", makeArray(encoded.tokenTypeIds, shape, cm::MLMultiArrayDataType::int32)},
    };
    const auto& labels = catalog_.labels();
    for (int p : targets) {
        if (p < 0 || static_cast<std::size_t>(p) >= chars.size() ||
            static_cast<std::size_t>(p) >= encoded.tokenPositionForChar.size())
            continue;
        const auto& c = chars[static_cast<std::size_t>(p)];
        const auto candidates = catalog_.candidates(c);
        const auto index = catalog_.charIndex().find(c);
        if (!candidates || candidates->empty() || index == catalog_.charIndex().end()) continue;
        const auto scores = runOne(sentence, phonemeMask(*candidates, labels.size()), index->second,
                                   encoded.tokenPositionForChar[static_cast<std::size_t>(p)]);
        int best = candidates->front();
        float bestScore = -std::numeric_limits<float>::infinity();
        for (int candidate : *candidates) {
            if (candidate < 0 || static_cast<std::size_t>(candidate) >= scores.size()) continue;
            if (scores[static_cast<std::size_t>(candidate)] > bestScore) {
                bestScore = scores[static_cast<std::size_t>(candidate)];
                best = candidate;
            }
        }
        if (best >= 0 && static_cast<std::size_t>(best) < labels.size()) result[p] = labels[static_cast<std::size_t>(best)];
    }
    return result;
}

}  // namespace zov::speech
