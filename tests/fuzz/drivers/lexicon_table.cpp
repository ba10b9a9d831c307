// Dictionaries of the Kokoro text front ends from the hub: the compiled
// Japanese dictionary (system and unknown-word lexicons, character
// categories, connection matrix) and its word list, the Mandarin pinyin and
// phrase tables, the jieba tables, the polyphone catalogue and custom lexicons.
#include <exception>
#include <memory>

#include "speech/tts/kokoro/frontends/japanese/japanese_g2p.hpp"
#include "speech/tts/kokoro/frontends/japanese/mecab_dictionary.hpp"
#include "speech/tts/kokoro/frontends/japanese/tokenizer.hpp"
#include "speech/tts/kokoro/frontends/mandarin/custom_lexicon.hpp"
#include "speech/tts/kokoro/frontends/mandarin/jieba_hmm.hpp"
#include "speech/tts/kokoro/frontends/mandarin/pinyin_dict.hpp"
#include "speech/tts/kokoro/frontends/mandarin/polyphone_catalog.hpp"
#include "tests/fuzz/drivers/drivers.hpp"
#include "tests/fuzz/drivers/scratch.hpp"

namespace zov::fuzz {

namespace {
const std::string kJapanese = "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x81\xAB\xE8\xA1\x8C\xE3\x81\x8D\xE3\x81\xBE\xE3\x81\x99 ABC 123";
const std::string kMandarin = "\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C\xE9\x93\xB6\xE8\xA1\x8C ok";
}  // namespace

int lexiconTable(const std::uint8_t* data, std::size_t size) {
    const auto [selector, rest] = select(data, size, 6);
    try {
        switch (selector) {
            case 0: {
                // sys.dic, unk.dic, char.bin, matrix.bin: validated as the
                // download does, then loaded and used.
                const auto p = parts(rest, 4);
                ScratchFolder folder;
                const char* names[] = {"sys.dic", "unk.dic", "char.bin", "matrix.bin"};
                for (std::size_t i = 0; i < 4; ++i)
                    speech::JapaneseMecabDictionary::validateAsset(names[i], folder.write(names[i], p[i]));
                speech::JapaneseTokenizer tokenizer{std::make_shared<const speech::JapaneseMecabDictionary>(folder.path())};
                (void)tokenizer.tokenize(kJapanese);
                break;
            }
            case 1: (void)speech::JapaneseG2P::parseWordList(rest); break;
            case 2: {
                // pinyin_single.bin, pinyin_phrases.bin
                const auto p = parts(rest, 2);
                (void)speech::MandarinPinyinDict::parseSingles(p[0]);
                (void)speech::MandarinPinyinDict::parsePhrases(p[1]);
                break;
            }
            case 3: {
                // jieba_hmm_start.bin, jieba_hmm_trans.bin, jieba_hmm_emit.bin
                const auto p = parts(rest, 3);
                const speech::MandarinJiebaHmm hmm(speech::MandarinJiebaHmmTables(p[0], p[1], p[2]));
                (void)hmm.segment(kMandarin);
                break;
            }
            case 4: {
                const speech::MandarinPolyphoneCatalog catalog(rest);
                (void)catalog.candidates("\xE8\xA1\x8C");
                break;
            }
            default: {
                const auto lexicon = speech::MandarinCustomLexicon::parse(rest);
                (void)lexicon.longestMatch({"\xE9\x93\xB6", "\xE8\xA1\x8C", "a"}, 0);
                break;
            }
        }
    } catch (const std::exception&) {
    }
    return 0;
}

}  // namespace zov::fuzz
