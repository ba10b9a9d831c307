// The store's language front ends: Mandarin, Japanese and French converters
// and the Spanish exception lexicon, located through the resource downloader,
// built on first use and kept until cleanup().
#include "platform/base/util.hpp"
#include "speech/tts/frontend/multilingual_g2p_model.hpp"
#include "speech/tts/kokoro/frontends/french/french_g2p.hpp"
#include "speech/tts/kokoro/frontends/japanese/japanese_g2p.hpp"
#include "speech/tts/kokoro/frontends/mandarin/g2pw_model.hpp"
#include "speech/tts/kokoro/frontends/mandarin/jieba_hmm.hpp"
#include "speech/tts/kokoro/frontends/mandarin/mandarin_g2p.hpp"
#include "speech/tts/kokoro/frontends/mandarin/pinyin_dict.hpp"
#include "speech/tts/kokoro/model_store.hpp"
#include "speech/tts/kokoro/resource_downloader.hpp"
#include "speech/tts/kokoro/shared/kokoro_types.hpp"

namespace zov::speech {

namespace fs = std::filesystem;

std::shared_ptr<MandarinG2P> KokoroAneModelStore::mandarinG2PPipeline(const CancellationToken& cancel) {
    fs::path repo;
    {
        std::lock_guard lock(mutex_);
        if (mandarinG2P_) return mandarinG2P_;
        if (variant_ != KokoroAneVariant::mandarin)
            throw KokoroAneError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store");
        if (!repoDirectory_) throw KokoroAneError::modelNotLoaded("Mandarin G2P (repo not initialized)");
        repo = *repoDirectory_;
    }
    const fs::path folder = KokoroAneResourceDownloader::ensureMandarinG2P(repo, cancel);
    auto dict = MandarinPinyinDict::load(folder / "pinyin_single.bin", folder / "pinyin_phrases.bin");
    std::optional<MandarinJiebaHmm> hmm;
    if (const auto tables = KokoroAneResourceDownloader::ensureMandarinJiebaHmm(repo, cancel)) {
        try {
            MandarinJiebaHmmTables loaded(readFile(*tables / "jieba_hmm_start.bin"),
                                          readFile(*tables / "jieba_hmm_trans.bin"),
                                          readFile(*tables / "jieba_hmm_emit.bin"));
            logger_.info("Loaded jieba HMM tables (emit chars=" + std::to_string(loaded.emit().size()) + ")");
            hmm.emplace(std::move(loaded));
        } catch (const std::exception& e) {
            if (isCancellation(e)) throw;
            logger_.warning(std::string("Jieba HMM tables failed to parse (") + e.what() +
                            "); HMM segmentation disabled.");
        }
    }
    auto g2pw = loadG2pwIfAvailable(repo, cancel);
    const std::size_t phrases = dict.phrases().size(), singles = dict.singles().size();
    const bool hasHmm = hmm.has_value(), hasG2pw = g2pw != nullptr;
    auto converter = std::make_shared<MandarinG2P>(std::move(dict), std::move(hmm), std::move(g2pw));
    {
        std::lock_guard lock(mutex_);
        converter->setCustomLexicon(mandarinCustomLexicon_);
        mandarinG2P_ = converter;
    }
    logger_.info("Loaded Mandarin G2P (phrases=" + std::to_string(phrases) + ", singles=" + std::to_string(singles) +
                 ", jieba=" + (hasHmm ? "true" : "false") + ", g2pw=" + (hasG2pw ? "on" : "off") + ")");
    return converter;
}

std::shared_ptr<MandarinG2pwModel> KokoroAneModelStore::loadG2pwIfAvailable(const fs::path& repoDirectory,
                                                                           const CancellationToken& cancel) {
    const auto folder = KokoroAneResourceDownloader::ensureMandarinG2pw(repoDirectory, cancel);
    if (!folder) return nullptr;
    try {
        return MandarinG2pwModel::load(*folder);
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        logger_.warning(std::string("g2pW load failed (") + e.what() + ") \u2014 Mandarin G2P will run dict-only");
        return nullptr;
    }
}

std::shared_ptr<JapaneseG2P> KokoroAneModelStore::japaneseG2PPipeline(const CancellationToken& cancel) {
    fs::path repo;
    {
        std::lock_guard lock(mutex_);
        if (japaneseG2P_) return japaneseG2P_;
        if (variant_ != KokoroAneVariant::japanese)
            throw KokoroAneError::inputProcessingFailed("Japanese G2P requested on a non-japanese store");
        repo = repoDirectory_ ? *repoDirectory_
                              : KokoroAneResourceDownloader::repositoryDirectory(KokoroAneVariant::japanese, directory_);
    }
    const fs::path folder = KokoroAneResourceDownloader::ensureJapaneseG2P(repo, cancel);
    auto converter = std::make_shared<JapaneseG2P>(folder);
    {
        std::lock_guard lock(mutex_);
        japaneseG2P_ = converter;
    }
    logger_.info("Loaded Japanese G2P (MeCab + Cutlet)");
    return converter;
}

std::shared_ptr<FrenchG2P> KokoroAneModelStore::frenchG2PPipeline(const CancellationToken& cancel) {
    {
        std::lock_guard lock(mutex_);
        if (frenchG2P_) return frenchG2P_;
        if (variant_ != KokoroAneVariant::french)
            throw KokoroAneError::inputProcessingFailed("French G2P requested on a non-french store");
    }
    const fs::path file =
        KokoroAneResourceDownloader::ensureLexiconCache(std::string(KokoroAneConstants::frenchLexiconCacheFile),
                                                        directory_, cancel);
    KokoroAneLexicon lexicon(file);
    const std::size_t entries = lexicon.lower.size();
    auto model = MultilingualG2PModel::shared(directory_);
    const auto directory = directory_;
    auto fallback = [directory, model](const std::string& word) -> std::optional<std::string> {
        KokoroAneResourceDownloader::ensureMultilingualG2PAssets(directory);
        const auto tokens = model->phonemize(word, MultilingualG2PLanguage::french);
        if (!tokens) return std::nullopt;
        std::string joined;
        for (const auto& t : *tokens) joined += t;
        return joined;
    };
    auto converter = std::make_shared<FrenchG2P>(std::move(lexicon), std::move(fallback));
    {
        std::lock_guard lock(mutex_);
        frenchG2P_ = converter;
    }
    logger_.info("Loaded French G2P (" + std::to_string(entries) + " lexicon entries)");
    return converter;
}

KokoroAneLexicon KokoroAneModelStore::spanishLexicon(const CancellationToken& cancel) {
    {
        std::lock_guard lock(mutex_);
        if (spanishLexiconCache_) return *spanishLexiconCache_;
        if (spanishLexiconRetryAfter_ && clock_() < *spanishLexiconRetryAfter_) return KokoroAneLexicon::empty();
    }
    try {
        const fs::path file =
            KokoroAneResourceDownloader::ensureLexiconCache(std::string(KokoroAneConstants::spanishLexiconCacheFile),
                                                            directory_, cancel);
        KokoroAneLexicon lexicon(file);
        {
            std::lock_guard lock(mutex_);
            spanishLexiconCache_ = lexicon;
        }
        logger_.info("Loaded Spanish lexicon (" + std::to_string(lexicon.lower.size()) + " exceptions)");
        return lexicon;
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        logger_.warning(std::string("Spanish lexicon unavailable (") + e.what() + "); using spelling rules only");
        std::lock_guard lock(mutex_);
        spanishLexiconRetryAfter_ = clock_() + std::chrono::seconds(300);
        return KokoroAneLexicon::empty();
    }
}

void KokoroAneModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    std::lock_guard lock(mutex_);
    mandarinCustomLexicon_ = std::move(lexicon);
    if (mandarinG2P_) mandarinG2P_->setCustomLexicon(mandarinCustomLexicon_);
}

}  // namespace zov::speech
