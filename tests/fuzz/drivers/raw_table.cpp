// Tables from the hub: safetensors files (PocketTTS constants and voices,
// Chatterbox tables and voices, cached voice states) and the raw float
// tables beside the models (.bin files of float32 or float16 values).
#include <exception>

#include "speech/asr/lfm3/encoder.hpp"
#include "speech/diarization/nemotron3/models.hpp"
#include "speech/tts/chatterbox/tables.hpp"
#include "speech/tts/pockettts/constants_loader.hpp"
#include "tests/fuzz/drivers/drivers.hpp"
#include "tests/fuzz/drivers/scratch.hpp"

namespace zov::fuzz {

int rawTable(const std::uint8_t* data, std::size_t size) {
    const auto [selector, rest] = select(data, size, 7);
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
