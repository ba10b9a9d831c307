#include "speech/tts/frontend/multilingual_g2p_model.hpp"

#include <system_error>

#include "platform/coreml/features.hpp"
#include "platform/text/text.hpp"
#include "speech/tts/frontend/g2p_support.hpp"
#include "speech/tts/frontend/say_as_interpreter.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
namespace cm = platform::coreml;

namespace {

struct LanguageRow {
    MultilingualG2PLanguage::Value value;
    std::string_view code;
    std::string_view voicePrefixes[2];
};

constexpr LanguageRow kLanguages[] = {
    {MultilingualG2PLanguage::americanEnglish, "eng-us", {"af", "am"}},
    {MultilingualG2PLanguage::britishEnglish, "eng-uk", {"bf", "bm"}},
    {MultilingualG2PLanguage::spanish, "spa", {"ef", "em"}},
    {MultilingualG2PLanguage::french, "fra", {"ff", "fm"}},
    {MultilingualG2PLanguage::hindi, "hin", {"hf", "hm"}},
    {MultilingualG2PLanguage::italian, "ita", {"if", "im"}},
    {MultilingualG2PLanguage::japanese, "jpn", {"jf", "jm"}},
    {MultilingualG2PLanguage::brazilianPortuguese, "por-bz", {"pf", "pm"}},
    {MultilingualG2PLanguage::mandarinChinese, "cmn", {"zf", "zm"}},
};

g2p::WeakRegistry<MultilingualG2PModel>& multilingualG2pModelRegistry() {
    static g2p::WeakRegistry<MultilingualG2PModel> r;
    return r;
}

}  // namespace

const std::array<MultilingualG2PLanguage, 9>& MultilingualG2PLanguage::allCases() {
    static const std::array<MultilingualG2PLanguage, 9> cases = {
        americanEnglish, britishEnglish, spanish, french, hindi, italian, japanese, brazilianPortuguese, mandarinChinese};
    return cases;
}

std::optional<MultilingualG2PLanguage> MultilingualG2PLanguage::fromRawValue(std::string_view code) {
    for (const LanguageRow& row : kLanguages)
        if (row.code == code) return MultilingualG2PLanguage(row.value);
    return std::nullopt;
}

std::optional<MultilingualG2PLanguage> MultilingualG2PLanguage::fromKokoroVoice(std::string_view voice) {
    const auto characters = text::graphemes(text::sanitizeUtf8(voice));
    if (characters.size() < 2) return std::nullopt;
    const std::string head = characters[0] + characters[1];
    for (const LanguageRow& row : kLanguages)
        for (std::string_view prefix : row.voicePrefixes)
            if (prefix == head) return MultilingualG2PLanguage(row.value);
    return std::nullopt;
}

std::string_view MultilingualG2PLanguage::charsiuCode() const { return kLanguages[static_cast<int>(value_)].code; }

std::string MultilingualG2PLanguage::prefix() const { return "<" + std::string(charsiuCode()) + ">: "; }

MultilingualG2PError MultilingualG2PError::modelLoadFailed(const std::string& text) {
    return MultilingualG2PError(Kind::modelLoadFailed, "Failed to load multilingual G2P CoreML model: " + text);
}
MultilingualG2PError MultilingualG2PError::encoderPredictionFailed() {
    return MultilingualG2PError(Kind::encoderPredictionFailed, "Multilingual G2P encoder prediction failed.");
}
MultilingualG2PError MultilingualG2PError::decoderPredictionFailed() {
    return MultilingualG2PError(Kind::decoderPredictionFailed, "Multilingual G2P decoder prediction failed.");
}

MultilingualG2PModel::MultilingualG2PModel(std::optional<fs::path> directory) : modelsDirectory_(std::move(directory)) {}

std::shared_ptr<MultilingualG2PModel> MultilingualG2PModel::shared(const std::optional<fs::path>& directory) {
    return multilingualG2pModelRegistry().shared(directory);
}

fs::path MultilingualG2PModel::kokoroDirectory() const { return g2p::modelsFolder(modelsDirectory_) / "kokoro"; }

void MultilingualG2PModel::ensureModelsAvailable() {
    std::lock_guard lock(mutex_);
    loadIfNeeded();
}

void MultilingualG2PModel::loadIfNeeded() {
    if (encoder_ && decoder_) return;
    const fs::path folder = kokoroDirectory();
    std::error_code ec;
    for (const char* name : {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"})
        if (!fs::exists(folder / name, ec))
            throw MultilingualG2PError::modelLoadFailed(std::string(name) + " not found at " + (folder / name).string());
    cm::MLModelConfiguration configuration;
    configuration.computeUnits = cm::MLComputeUnits::cpuOnly;
    encoder_ = cm::MLModel::load(folder / "MultilingualG2PEncoder.mlmodelc", configuration);
    decoder_ = cm::MLModel::load(folder / "MultilingualG2PDecoder.mlmodelc", configuration);
    logger_.info("Loaded multilingual G2P CoreML models from " + folder.string());
}

std::optional<std::vector<std::string>> MultilingualG2PModel::phonemize(std::string_view rawWord,
                                                                        MultilingualG2PLanguage language) {
    const std::string word = text::sanitizeUtf8(rawWord);
    std::lock_guard lock(mutex_);
    try {
        loadIfNeeded();
    } catch (const std::exception& e) {
        if (isCancellation(e) || !g2p::runningInCI()) throw;
        logger_.warning("Multilingual G2P unavailable in CI, returning nil for word: " + word);
        return std::nullopt;
    }
    if (!encoder_ || !decoder_) return std::nullopt;

    const std::string input = language.prefix() + word;
    std::vector<std::int32_t> inputIds;
    for (unsigned char b : input) inputIds.push_back(static_cast<std::int32_t>(b) + byteOffset);
    const cm::MLMultiArray ids = g2p::int32Row(inputIds);
    const cm::MLMultiArray attention = g2p::int32Row(std::vector<std::int32_t>(inputIds.size(), 1));

    const cm::MLDictionaryFeatureProvider encoderInput(
        {{"input_ids", cm::MLFeatureValue(ids)}, {"attention_mask", cm::MLFeatureValue(attention)}});
    const auto hidden = g2p::predictArray(encoder_, encoderInput, "last_hidden_state");
    if (!hidden) throw MultilingualG2PError::encoderPredictionFailed();

    std::vector<std::int32_t> generated;
    for (int step = 0; step < maxDecodeSteps; ++step) {
        std::vector<std::int32_t> decoderIds{padTokenId};
        decoderIds.insert(decoderIds.end(), generated.begin(), generated.end());
        const auto n = static_cast<std::int64_t>(decoderIds.size());
        const cm::MLDictionaryFeatureProvider decoderInput({
            {"decoder_input_ids", cm::MLFeatureValue(g2p::int32Row(decoderIds))},
            {"encoder_hidden_states", cm::MLFeatureValue(*hidden)},
            {"encoder_attention_mask", cm::MLFeatureValue(attention)},
        });
        const auto logits = g2p::predictArray(decoder_, decoderInput, "logits");
        if (!logits) throw MultilingualG2PError::decoderPredictionFailed();
        const auto choice = g2p::greedyChoice(*logits, n);
        if (!choice || *choice > 0x7FFFFFFF) throw MultilingualG2PError::decoderPredictionFailed();
        if (*choice == eosTokenId) break;
        generated.push_back(static_cast<std::int32_t>(*choice));
    }

    std::string bytes;
    for (std::int32_t g : generated)
        if (g - byteOffset >= 0 && g - byteOffset <= 255) bytes += static_cast<char>(g - byteOffset);
    if (bytes.empty() || !text::isValidUtf8(bytes)) return std::nullopt;
    std::vector<std::string> tokens;
    for (std::string& character : text::graphemes(bytes))
        if (!text_rules::trimSpacesAndTabs(character).empty()) tokens.push_back(std::move(character));
    return tokens;
}

}  // namespace zov::speech
