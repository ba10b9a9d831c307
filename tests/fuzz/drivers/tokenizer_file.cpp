// Tokenizer files from the hub: recogniser vocabularies, byte-level BPE
// tokenizers with their merges, the SentencePiece model, the synthesisers'
// tokenizer files and phoneme vocabularies, the English G2P model's
// vocabulary; each read, then used once.
#include <exception>

#include "speech/asr/boosting/ctc_models.hpp"
#include "speech/asr/boosting/ctc_tokenizer.hpp"
#include "speech/asr/cohere/pipeline.hpp"
#include "speech/asr/lfm3/tokenizer.hpp"
#include "speech/asr/model_io.hpp"
#include "speech/asr/streaming/tokenizer.hpp"
#include "speech/asr/tdt/models.hpp"
#include "speech/tts/chatterbox/nano/tokenizer.hpp"
#include "speech/tts/chatterbox/tokenizer.hpp"
#include "speech/tts/frontend/g2p_model.hpp"
#include "speech/tts/kokoro/frontends/mandarin/bert_tokenizer.hpp"
#include "speech/tts/kokoro/shared/vocab.hpp"
#include "speech/tts/neutts/prompt.hpp"
#include "speech/tts/neutts/tokenizer.hpp"
#include "speech/tts/pockettts/sentencepiece/sentencepiece_tokenizer.hpp"
#include "tests/fuzz/drivers/drivers.hpp"
#include "tests/fuzz/drivers/scratch.hpp"

namespace zov::fuzz {

namespace {
const std::string kSample = "Hello, world: 12 caf\xC3\xA9s \xE4\xBD\xA0\xE5\xA5\xBD <|x|> [UNK]";
}

int tokenizerFile(const std::uint8_t* data, std::size_t size) {
    const auto [selector, rest] = select(data, size, 15);
    const std::string text(rest);
    try {
        switch (selector) {
            case 0: (void)speech::parseVocabularyText(text); break;
            case 1: {
                ScratchFolder folder;
                (void)speech::AsrModels::parseVocabulary(folder.write("parakeet_vocab.json", rest));
                break;
            }
            case 2: {
                const auto tokenizer = speech::Tokenizer::fromJSON(text);
                (void)tokenizer.decode({0, 1, 2, 3, -1, 1024, 8192});
                break;
            }
            case 3: {
                ScratchFolder folder;
                folder.write("tokenizer.json", rest);
                (void)speech::CtcTokenizer(speech::BpeTokenizer::load(folder.path())).encodeVariants(kSample);
                break;
            }
            case 4: {
                ScratchFolder folder;
                speech::LFM3AudioTokenizer tokenizer(folder.write("tokenizer.json", rest));
                (void)tokenizer.decode(tokenizer.encode(kSample), true);
                break;
            }
            case 5: (void)speech::SentencePieceTokenizer(rest).encode(kSample); break;
            case 6: {
                ScratchFolder folder;
                (void)speech::NeuTtsBpeTokenizer(folder.write("tokenizer.json", rest)).encode(kSample);
                break;
            }
            case 7: {
                ScratchFolder folder;
                speech::ChatterboxTokenizer tokenizer(folder.write("tokenizer.json", rest));
                tokenizer.validate(64);
                (void)tokenizer.encode(kSample, "en");
                break;
            }
            case 8: {
                const auto p = parts(rest, 3);
                ScratchFolder folder;
                speech::ChatterboxNanoTokenizer tokenizer(folder.write("vocab.json", p[0]),
                                                          folder.write("merges.txt", p[1]),
                                                          folder.write("added_tokens.json", p[2]));
                tokenizer.validate(64);
                (void)tokenizer.encode(kSample);
                break;
            }
            case 9: {
                ScratchFolder folder;
                (void)speech::KokoroAneVocab::load(folder.write("vocab.json", rest)).encode("h\xC9\x99l\xCB\x88o\xCA\x8A");
                break;
            }
            case 10: {
                ScratchFolder folder;
                (void)speech::MandarinBertTokenizer::load(folder.write("vocab.txt", rest)).encode({"\xE4\xBD\xA0", "a"}, 8);
                break;
            }
            case 11: {
                ScratchFolder folder;
                folder.write("vocab.json", rest);
                (void)speech::CtcModels::loadVocabulary(folder.path());
                break;
            }
            case 13: {
                ScratchFolder folder;
                folder.write("vocab.json", rest);
                const auto vocabulary = speech::CoherePipeline::loadVocabulary(folder.path());
                (void)speech::CoherePipeline::convertTokensToText({0, 1, 2, 13, -1, 1 << 30}, vocabulary);
                break;
            }
            case 14: {
                ScratchFolder folder;
                (void)speech::G2PModel::readVocabulary(folder.write("g2p_vocab.json", rest));
                break;
            }
            default: {
                // A speaker sample: its text and the codes that speak it.
                ScratchFolder folder;
                (void)speech::SpeakerReference::read(folder.write("speaker.json", rest));
                break;
            }
        }
    } catch (const std::exception&) {
    }
    return 0;
}

}  // namespace zov::fuzz
