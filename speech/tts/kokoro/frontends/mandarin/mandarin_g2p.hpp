#pragma once
// Mandarin text to the phoneme string of the Mandarin voices: numbers read
// out, punctuation cleaned up, words found by the user's lexicon, the phrase
// dictionary and the HMM, polyphones read by the model when it is loaded,
// then erhua, tone sandhi and the symbols with their tone digits.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/tts/kokoro/frontends/mandarin/custom_lexicon.hpp"
#include "speech/tts/kokoro/frontends/mandarin/g2pw_model.hpp"
#include "speech/tts/kokoro/frontends/mandarin/jieba_hmm.hpp"
#include "speech/tts/kokoro/frontends/mandarin/pinyin_dict.hpp"
#include "speech/tts/kokoro/frontends/mandarin/pinyin_rules.hpp"

namespace zov::speech {

class MandarinG2P {
public:
    // One piece of the text on its way to phonemes.
    struct Segment {
        enum class Kind { pinyin, syllables, punctuation, literal, disambiguated };
        Kind kind = Kind::literal;
        std::vector<std::string> readings;                         // pinyin
        std::string word;                                          // pinyin: the word; disambiguated: the character
        std::vector<MandarinPinyinNormalizer::Syllable> syllables;  // syllables; disambiguated: one
        std::string text;                                          // punctuation, literal
        bool operator==(const Segment&) const = default;

        static Segment pinyin(std::vector<std::string> readings, std::string word);
        static Segment lexiconSyllables(std::vector<MandarinPinyinNormalizer::Syllable> syllables);
        static Segment punctuation(std::string text);
        static Segment literal(std::string text);
        static Segment disambiguated(MandarinPinyinNormalizer::Syllable syllable, std::string hanzi);
    };

    struct PolyphoneTarget {
        int segmentIdx = 0;
        int charPos = 0;
        bool operator==(const PolyphoneTarget&) const = default;
    };

    struct SegmentResult {
        std::vector<Segment> segments;
        std::vector<PolyphoneTarget> targets;
    };

    MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                std::shared_ptr<MandarinG2pwModel> g2pw);
    // Without HMM and without the polyphone model.
    MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon);

    // A new lexicon takes effect at the next phonemize; a running call keeps its own.
    MandarinCustomLexicon customLexicon() const;
    void setCustomLexicon(MandarinCustomLexicon lexicon);

    // Throws KokoroAneError::inputProcessingFailed for empty input or output;
    // polyphone-model failures are logged and never reach the caller.
    std::string phonemize(std::string_view text) const;

    SegmentResult segment(const std::vector<std::string>& chars) const;

    static std::string normalizeText(std::string_view text);
    static void emitLexiconHit(const std::vector<MandarinCustomLexicon::Token>& tokens, std::vector<Segment>& segments);
    // True when some scalar is a CJK ideograph (or 〇).
    static bool looksLikeHanzi(std::string_view text);

    const MandarinPinyinDict& dict() const { return *dict_; }
    const MandarinJiebaHmm* jiebaHmm() const { return jiebaHmm_.get(); }
    const std::shared_ptr<MandarinG2pwModel>& g2pw() const { return g2pw_; }

private:
    SegmentResult segment(const std::vector<std::string>& chars, const MandarinCustomLexicon& lexicon) const;
    void applyG2pw(const std::vector<std::string>& chars, SegmentResult& result) const;
    static std::string assemble(const std::vector<Segment>& segments);

    std::shared_ptr<const MandarinPinyinDict> dict_;
    std::shared_ptr<const MandarinJiebaHmm> jiebaHmm_;
    std::shared_ptr<MandarinG2pwModel> g2pw_;
    mutable std::mutex lexiconMutex_;
    std::shared_ptr<const MandarinCustomLexicon> customLexicon_;
};

}  // namespace zov::speech
