// Configuration and voice files of the synthesisers that are not bundles or
// Kokoro files: the Supertonic-3 configuration, voice styles and character
// table, and the
// LuxTTS token table and pronunciation lexicon with its auxiliary table.
// (Orvel and Norvu read only bundles and the lexicon caches, which the
// model_description and kokoro_file drivers take.)
#include <exception>

#include "speech/tts/luxtts/g2p.hpp"
#include "speech/tts/luxtts/tokenizer.hpp"
#include "speech/tts/supertonic3/text.hpp"
#include "speech/tts/supertonic3/types.hpp"
#include "tests/fuzz/drivers/drivers.hpp"
#include "tests/fuzz/drivers/scratch.hpp"

namespace zov::fuzz {

int synthConfig(const std::uint8_t* data, std::size_t size) {
    const auto [selector, rest] = select(data, size, 5);
    try {
        switch (selector) {
            case 0: (void)speech::Supertonic3Config::decode(rest); break;
            case 1: {
                ScratchFolder folder;
                (void)speech::Supertonic3VoiceStyle::load(folder.write("M1.json", rest));
                break;
            }
            case 2: {
                ScratchFolder folder;
                const speech::LuxTtsTokenizer tokenizer(folder.write("tokens.txt", rest));
                (void)tokenizer.tokenIds("h\xC9\x99l\xCB\x88o\xCA\x8A w\xC9\x9C\xCB\x90ld");
                break;
            }
            case 4: {
                ScratchFolder folder;
                const speech::Supertonic3UnicodeProcessor processor(
                    speech::Supertonic3UnicodeProcessor::readIndexer(folder.write("unicode_indexer.json", rest)));
                // Latin with a combining mark, an emoji with a skin tone, Han.
                (void)processor.encode({"Hello, w\xC3\xB6rld \xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD e\xCC\x81",
                                        "\xE4\xBD\xA0\xE5\xA5\xBD"},
                                       {"en", "ko"});
                break;
            }
            default: {
                // The lexicon, then the auxiliary table.
                const auto p = parts(rest, 2);
                ScratchFolder folder;
                const speech::LuxTtsG2p g2p(folder.write("lexicon.bin", p[0]), folder.write("aux.json", p[1]));
                (void)g2p.phonemize("Hello world, it's 3 o'clock on the 2nd of May; don't panic.");
                break;
            }
        }
    } catch (const std::exception&) {
    }
    return 0;
}

}  // namespace zov::fuzz
