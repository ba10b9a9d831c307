#include "speech/tts/frontend/g2p_model.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <system_error>

#include "platform/base/util.hpp"
#include "platform/coreml/features.hpp"
#include "platform/text/text.hpp"
#include "speech/tts/frontend/g2p_support.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
namespace cm = platform::coreml;

using G2PError = G2PModel::G2PModelError;

G2PError G2PError::vocabLoadFailed(const std::string& text) {
    return G2PError(Kind::vocabLoadFailed, "Failed to load G2P g2p_vocab.json: " + text);
}
G2PError G2PError::modelLoadFailed(const std::string& text) {
    return G2PError(Kind::modelLoadFailed, "Failed to load G2P CoreML model: " + text);
}
G2PError G2PError::encoderPredictionFailed() { return G2PError(Kind::encoderPredictionFailed, "G2P encoder prediction failed."); }
G2PError G2PError::decoderPredictionFailed() { return G2PError(Kind::decoderPredictionFailed, "G2P decoder prediction failed."); }

namespace {

g2p::WeakRegistry<G2PModel>& registry() {
    static g2p::WeakRegistry<G2PModel> r;
    return r;
}

std::optional<std::int32_t> int32Of(const nlohmann::json& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return static_cast<std::int32_t>(u);
            return std::nullopt;
        }
        const auto i = v.get<std::int64_t>();
        if (i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max())
            return static_cast<std::int32_t>(i);
    }
    return std::nullopt;
}

}  // namespace

G2PModel::G2PModel(std::optional<fs::path> directory) : modelsDirectory_(std::move(directory)) {}

std::shared_ptr<G2PModel> G2PModel::shared(const std::optional<fs::path>& directory) {
    return registry().shared(directory);
}

std::string G2PModel::registryKey(const std::optional<fs::path>& directory) { return g2p::registryKey(directory); }

fs::path G2PModel::kokoroDirectory() const { return g2p::modelsFolder(modelsDirectory_) / "kokoro"; }

void G2PModel::ensureModelsAvailable() {
    std::lock_guard lock(mutex_);
    loadIfNeeded();
}

G2PModel::Vocabulary G2PModel::readVocabulary(const fs::path& file) {
    const nlohmann::json vocab = nlohmann::json::parse(readFile(file));  // read and parse errors pass through
    const auto graphemes = vocab.is_object() ? vocab.find("grapheme_to_id") : vocab.end();
    const auto phonemes = vocab.is_object() ? vocab.find("id_to_phoneme") : vocab.end();
    bool valid = graphemes != vocab.end() && graphemes->is_object() && phonemes != vocab.end() && phonemes->is_object();
    std::map<std::string, std::int32_t> graphemeToId;
    std::map<std::int64_t, std::string> idToPhoneme;
    if (valid) {
        for (const auto& [key, id] : graphemes->items()) {
            if (!id.is_number_integer()) {
                valid = false;
                break;
            }
            // Only one-character keys; an id beyond 32 bits could not reach the model.
            auto value = int32Of(id);
            if (value && text::graphemeCount(key) == 1) graphemeToId[text::nfc(key)] = *value;
        }
        for (const auto& [key, phoneme] : phonemes->items()) {
            if (!phoneme.is_string()) {
                valid = false;
                break;
            }
            if (auto id = parseInt(key)) idToPhoneme[*id] = phoneme.get<std::string>();
        }
    }
    if (!valid) throw G2PError::vocabLoadFailed("invalid JSON structure");
    Vocabulary out{std::move(graphemeToId), std::move(idToPhoneme)};
    for (auto [key, field] : {std::pair{"bos_token_id", &out.bosTokenId}, std::pair{"eos_token_id", &out.eosTokenId},
                              std::pair{"unk_token_id", &out.unkTokenId}})
        if (auto it = vocab.find(key); it != vocab.end())
            if (auto v = int32Of(*it)) *field = *v;
    return out;
}

void G2PModel::loadIfNeeded() {
    if (graphemeToId_ && encoder_ && decoder_) return;
    const fs::path folder = kokoroDirectory();
    const fs::path vocabPath = folder / "g2p_vocab.json";
    std::error_code ec;
    if (!fs::exists(vocabPath, ec)) throw G2PError::vocabLoadFailed("g2p_vocab.json not found at " + vocabPath.string());

    auto vocabulary = readVocabulary(vocabPath);
    graphemeToId_ = std::move(vocabulary.graphemeToId);
    idToPhoneme_ = std::move(vocabulary.idToPhoneme);
    bosTokenId_ = vocabulary.bosTokenId;
    eosTokenId_ = vocabulary.eosTokenId;
    unkTokenId_ = vocabulary.unkTokenId;
    logger_.info("Loaded G2P vocab (" + std::to_string(graphemeToId_->size()) + " graphemes, " +
                 std::to_string(idToPhoneme_->size()) + " phonemes)");

    for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"})
        if (!fs::exists(folder / name, ec))
            throw G2PError::modelLoadFailed(std::string(name) + " not found at " + (folder / name).string());
    cm::MLModelConfiguration configuration;
    configuration.computeUnits = cm::MLComputeUnits::cpuOnly;
    encoder_ = cm::MLModel::load(folder / "G2PEncoder.mlmodelc", configuration);
    decoder_ = cm::MLModel::load(folder / "G2PDecoder.mlmodelc", configuration);
    logger_.info("Loaded G2P CoreML models");
}

std::optional<std::vector<std::string>> G2PModel::phonemize(std::string_view rawWord) {
    const std::string word = text::sanitizeUtf8(rawWord);
    std::lock_guard lock(mutex_);
    try {
        loadIfNeeded();
    } catch (const std::exception& e) {
        if (isCancellation(e) || !g2p::runningInCI()) throw;
        logger_.warning("G2P unavailable in CI, returning nil for word: " + word);
        return std::nullopt;
    }
    if (!graphemeToId_ || !idToPhoneme_ || !encoder_ || !decoder_) return std::nullopt;

    std::vector<std::int32_t> inputIds{bosTokenId_};
    for (const std::string& c : text::graphemes(word)) {
        auto it = graphemeToId_->find(text::nfc(c));
        inputIds.push_back(it == graphemeToId_->end() ? unkTokenId_ : it->second);
    }
    inputIds.push_back(eosTokenId_);

    const cm::MLDictionaryFeatureProvider encoderInput({{"input_ids", cm::MLFeatureValue(g2p::int32Row(inputIds))}});
    const auto hidden = g2p::predictArray(encoder_, encoderInput, "encoder_hidden_states");
    if (!hidden) throw G2PError::encoderPredictionFailed();

    std::vector<std::int32_t> decoded{bosTokenId_};
    for (int step = 0; step < maxDecodeSteps; ++step) {
        const auto n = static_cast<std::int64_t>(decoded.size());
        std::vector<std::int32_t> positions(decoded.size());
        for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<std::int32_t>(i + 2);
        cm::MLMultiArray mask({1, n, n}, cm::MLMultiArrayDataType::float32);
        auto* m = mask.data<float>();
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = i + 1; j < n; ++j) m[i * n + j] = -10000.0f;
        const cm::MLDictionaryFeatureProvider decoderInput({
            {"decoder_input_ids", cm::MLFeatureValue(g2p::int32Row(decoded))},
            {"encoder_hidden_states", cm::MLFeatureValue(*hidden)},
            {"position_ids", cm::MLFeatureValue(g2p::int32Row(positions))},
            {"causal_mask", cm::MLFeatureValue(mask)},
        });
        const auto logits = g2p::predictArray(decoder_, decoderInput, "logits");
        if (!logits) throw G2PError::decoderPredictionFailed();
        const auto choice = g2p::greedyChoice(*logits, n);
        if (!choice) throw G2PError::decoderPredictionFailed();
        if (*choice == eosTokenId_) break;
        if (*choice > std::numeric_limits<std::int32_t>::max()) throw G2PError::decoderPredictionFailed();
        decoded.push_back(static_cast<std::int32_t>(*choice));
    }

    std::vector<std::string> phonemes;
    for (std::int32_t id : decoded) {
        if (id == 0 || id == bosTokenId_ || id == eosTokenId_ || id == unkTokenId_) continue;
        if (auto it = idToPhoneme_->find(id); it != idToPhoneme_->end()) phonemes.push_back(it->second);
    }
    if (phonemes.empty()) return std::nullopt;
    return phonemes;
}

}  // namespace zov::speech
