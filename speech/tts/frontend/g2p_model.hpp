#pragma once
// English grapheme-to-phoneme model: one word the lexicon lacks becomes
// phoneme tokens through a character-level encoder-decoder, decoded greedily.
// One live model per models folder (see `shared`); files load on first use.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/coreml/model.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

class G2PModel {
public:
    class G2PModelError : public zov::Error {
    public:
        enum class Kind { vocabLoadFailed, modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };
        static G2PModelError vocabLoadFailed(const std::string& text);
        static G2PModelError modelLoadFailed(const std::string& text);
        static G2PModelError encoderPredictionFailed();
        static G2PModelError decoderPredictionFailed();
        Kind kind() const { return kind_; }

    private:
        G2PModelError(Kind kind, const std::string& description) : zov::Error(description), kind_(kind) {}
        Kind kind_;
    };

    static constexpr int maxDecodeSteps = 64;

    // What "g2p_vocab.json" holds; the token ids keep these values when absent.
    struct Vocabulary {
        std::map<std::string, std::int32_t> graphemeToId;  // keyed by the NFC character
        std::map<std::int64_t, std::string> idToPhoneme;
        std::int32_t bosTokenId = 1;
        std::int32_t eosTokenId = 2;
        std::int32_t unkTokenId = 3;
    };
    // Throws vocabLoadFailed for a file of another structure; read and JSON
    // errors pass through.
    static Vocabulary readVocabulary(const std::filesystem::path& file);

    // `directory` holds "kokoro"; none means the cache root's "Models".
    explicit G2PModel(std::optional<std::filesystem::path> directory = std::nullopt);

    // The live model for the folder (link-resolved), created when there is none.
    static std::shared_ptr<G2PModel> shared(const std::optional<std::filesystem::path>& directory);
    static std::shared_ptr<G2PModel> shared() { return shared(std::nullopt); }
    static std::string registryKey(const std::optional<std::filesystem::path>& directory);

    const std::optional<std::filesystem::path>& modelsDirectory() const { return modelsDirectory_; }
    std::filesystem::path kokoroDirectory() const;
    void ensureModelsAvailable();
    // Phoneme tokens of one word, or none (also under CI while the models cannot load).
    std::optional<std::vector<std::string>> phonemize(std::string_view word);

private:
    void loadIfNeeded();

    std::mutex mutex_;
    AppLogger logger_{"com.pexlaaudio.tts", "G2PModel"};
    const std::optional<std::filesystem::path> modelsDirectory_;
    std::optional<std::map<std::string, std::int32_t>> graphemeToId_;  // keyed by the NFC character
    std::optional<std::map<std::int64_t, std::string>> idToPhoneme_;
    std::int32_t bosTokenId_ = 1;
    std::int32_t eosTokenId_ = 2;
    std::int32_t unkTokenId_ = 3;
    platform::coreml::MLModel encoder_;
    platform::coreml::MLModel decoder_;
};

}  // namespace zov::speech
