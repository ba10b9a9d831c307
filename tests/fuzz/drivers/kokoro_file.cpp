// Kokoro files from the hub: voice packs (the raw pack, its JSON rows and
// the v3 voices), the v3 asset manifest and native-source parameters, and
// the lexicon caches.
#include <exception>

#include "speech/tts/frontend/lexicon_asset_cache.hpp"
#include "speech/tts/kokoro/frontends/kokoro_lexicon.hpp"
#include "speech/tts/kokoro/shared/vocab.hpp"
#include "speech/tts/kokoro/v3/assets.hpp"
#include "speech/tts/kokoro/v3/native_source.hpp"
#include "tests/fuzz/drivers/drivers.hpp"
#include "tests/fuzz/drivers/scratch.hpp"

namespace zov::fuzz {

namespace {
void useVoicePack(const speech::KokoroAneVoicePack& pack) {
    for (std::int64_t count : {-5, 0, 1, 37, 510, 9999}) (void)pack.slice(count);
}
}  // namespace

int kokoroFile(const std::uint8_t* data, std::size_t size) {
    const auto [selector, rest] = select(data, size, 7);
    namespace v3 = speech::KokoroAneV3Assets;
    try {
        switch (selector) {
            case 0: {
                ScratchFolder folder;
                useVoicePack(speech::KokoroAneVoicePack::load(folder.write("af_heart.bin", rest)));
                break;
            }
            case 1: useVoicePack(speech::KokoroAneVoicePack::loadFromJSON(rest)); break;
            case 2: {
                const std::string text(rest);
                if (speech::KokoroAneVoicePack::isUsableBinary(text)) break;
                (void)speech::KokoroAneVoicePack::isUsableBinary(v3::decodeEnglishVoice(text));
                break;
            }
            case 3: (void)v3::selectedFiles(std::string(rest)); break;
            case 4: {
                ScratchFolder folder;
                const speech::KokoroAneLexicon lexicon(folder.write("us_lexicon_cache.json", rest));
                for (const char* word : {"hello", "Hello", "HELLO", "don't", ""}) (void)lexicon.lookup(word);
                break;
            }
            case 6: {
                ScratchFolder folder;
                (void)speech::KokoroAneV3NativeSource(folder.write("native-source.json", rest));
                break;
            }
            default: {
                ScratchFolder folder;
                folder.write("us_lexicon_cache.json", rest);
                speech::LexiconAssetCache cache;
                cache.ensureLoaded(folder.path(), {"h", "\xC9\x99", "l", "o", "\xCA\x8A"}, "us_lexicon_cache.json");
                (void)cache.lexicons();
                break;
            }
        }
    } catch (const std::exception&) {
    }
    return 0;
}

}  // namespace zov::fuzz
