// Tables from the hub: safetensors files (PocketTTS constants and voices,
// Chatterbox tables and voices, cached voice states), the raw float tables
// beside the models (.bin files of float32 or float16 values), a PocketTTS
// small pack's constants and voices, and the Mimi decoder's initial state.
#include <exception>

#include "speech/asr/lfm3/encoder.hpp"
#include "speech/diarization/nemotron3/models.hpp"
#include "speech/tts/chatterbox/tables.hpp"
#include "speech/tts/pockettts/constants_loader.hpp"
#include "speech/tts/pockettts/mimi_decoder.hpp"
#include "speech/tts/pockettts/small/small_constants.hpp"
#include "tests/fuzz/drivers/drivers.hpp"
#include "tests/fuzz/drivers/scratch.hpp"

namespace zov::fuzz {

int rawTable(const std::uint8_t* data, std::size_t size) {
    const auto [selector, rest] = select(data, size, 9);
    namespace pocket = speech::PocketTtsConstantsLoader;
    try {
        switch (selector) {
            case 0: (void)pocket::parseSafetensors(rest, "tables.safetensors"); break;
            case 1: (void)pocket::parseVoiceSnapshot(rest, "alba"); break;
            case 2: {
                // bos_emb.bin, text_embed_table.bin, tokenizer.model
                const auto p = parts(rest, 3);
                ScratchFolder folder;
                folder.write("constants_bin/bos_emb.bin", p[0]);
                folder.write("constants_bin/text_embed_table.bin", p[1]);
                folder.write("constants_bin/tokenizer.model", p[2]);
                (void)pocket::load(folder.path());
                break;
            }
            case 3: {
                ScratchFolder folder;
                folder.write("constants_bin/alba.safetensors", rest);
                (void)pocket::loadVoice("alba", folder.path());
                (void)pocket::loadBosBeforeVoiceIfPresent(folder.path() / "constants_bin");
                break;
            }
            case 4: {
                // tables.safetensors, voice.safetensors
                const auto p = parts(rest, 2);
                ScratchFolder folder;
                const auto tables = speech::ChatterboxTables::load(folder.write("tables.safetensors", p[0]));
                const auto voice = speech::ChatterboxTables::loadVoice(folder.write("voice.safetensors", p[1]));
                speech::ChatterboxTables::validate(tables, voice);
                break;
            }
            case 5: {
                // The first byte gives the width the table must have.
                const std::int64_t dims = rest.empty() ? 0 : static_cast<unsigned char>(rest[0]);
                (void)speech::Nemotron3Models::silenceEmbeddingFromBytes(rest.empty() ? rest : rest.substr(1), dims);
                break;
            }
            case 7: {
                // arch.json, pocket_state.json, then constants_bin/: bos_emb.bin,
                // text_embed_table.bin, tokenizer.model, alba.safetensors (a
                // KV voice); voices/alba.safetensors (a prompt voice); and
                // constants_bin/speaker_proj_weight.bin when not empty.
                const auto p = parts(rest, 8);
                ScratchFolder folder;
                const char* names[] = {"arch.json", "pocket_state.json", "constants_bin/bos_emb.bin",
                                       "constants_bin/text_embed_table.bin", "constants_bin/tokenizer.model",
                                       "constants_bin/alba.safetensors", "voices/alba.safetensors",
                                       "constants_bin/speaker_proj_weight.bin"};
                for (std::size_t i = 0; i < p.size(); ++i)
                    if (i < 7 || !p[i].empty()) folder.write(names[i], p[i]);
                const auto constants = speech::PocketTtsSmallConstants::load(folder.path());
                (void)constants.embed({0, 1, -1, 1LL << 40});
                (void)constants.arch().fadeInRamp();
                (void)constants.state().mimiPhase(1000);
                try {
                    (void)constants.loadVoice("alba");
                } catch (const std::exception&) {
                }
                (void)constants.loadVoiceConditioning("alba");
                break;
            }
            case 8: {
                // One file per state tensor of the decoder, of the shapes below.
                const auto p = parts(rest, 3);
                ScratchFolder folder;
                speech::PocketTtsMimiKeys keys;
                keys.stateShapes = {{"buf0", {1, 4}}, {"conv0", {1, 2, 3}}, {"none", {0, 4}}};
                const char* names[] = {"buf0", "conv0", "none"};
                for (std::size_t i = 0; i < 3; ++i)
                    folder.write("constants_bin/mimi_init_state/" + std::string(names[i]) + ".bin", p[i]);
                (void)speech::PocketTtsSynthesizer::loadMimiInitialState(folder.path(), keys);
                break;
            }
            default: {
                ScratchFolder folder;
                (void)speech::LFM3AudioEmbeddingTable::load(folder.write("embed_tokens.f16.bin", rest), 16, 8);
                break;
            }
        }
    } catch (const std::exception&) {
    }
    return 0;
}

}  // namespace zov::fuzz
