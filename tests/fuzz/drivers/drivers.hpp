#pragma once
// One fuzz driver per entry point that takes outside input: each is a
// function of a byte buffer that must return (never crash, hang or leak)
// whatever the bytes are.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zov::fuzz {

using Driver = int (*)(const std::uint8_t* data, std::size_t size);

// Each in the file of its corpus folder's name (drivers/<name>.cpp).
int dictationLine(const std::uint8_t* data, std::size_t size);  // zov-speech dictate request line
int computerLine(const std::uint8_t* data, std::size_t size);   // zov-computer action line
int toneRailInput(const std::uint8_t* data, std::size_t size);  // tonerail input lines
int lexiform(const std::uint8_t* data, std::size_t size);       // Lexiform's C functions
int audioFile(const std::uint8_t* data, std::size_t size);      // opening and decoding an audio file
int grammarMember(const std::uint8_t* data, std::size_t size);  // reading a grammar member
int scenario(const std::uint8_t* data, std::size_t size);       // loading a desktop scenario
int picture(const std::uint8_t* data, std::size_t size);        // decoding and scaling a generated video or image
// Readers of files that come from the model hub.
int modelDescription(const std::uint8_t* data, std::size_t size);  // bundle descriptions, model configurations
int tokenizerFile(const std::uint8_t* data, std::size_t size);     // vocabularies and tokenizers
int rawTable(const std::uint8_t* data, std::size_t size);          // safetensors and raw float tables
int arpa(const std::uint8_t* data, std::size_t size);              // ARPA language models
int diarizationFile(const std::uint8_t* data, std::size_t size);   // PLDA, speaker database, LS-EEND metadata
int kokoroFile(const std::uint8_t* data, std::size_t size);        // Kokoro voice packs, manifest, lexicon caches
int lexiconTable(const std::uint8_t* data, std::size_t size);      // Japanese and Mandarin dictionaries
int synthConfig(const std::uint8_t* data, std::size_t size);       // Supertonic-3 and LuxTTS files
// Files that decide a streaming geometry, with a stream run through it.
int lseendStream(const std::uint8_t* data, std::size_t size);        // LS-EEND configuration, then audio
int streamingGeometry(const std::uint8_t* data, std::size_t size);   // other streaming configurations
// A model file made into its model on the stand-ins, and a step run.
int modelLoad(const std::uint8_t* data, std::size_t size);

struct NamedDriver {
    std::string_view name;  // also the corpus folder's name
    Driver driver;
};
inline constexpr NamedDriver kDrivers[] = {
    {"dictation_line", dictationLine}, {"computer_line", computerLine}, {"tonerail_input", toneRailInput},
    {"lexiform", lexiform},           {"audio_file", audioFile},       {"grammar_member", grammarMember},
    {"scenario", scenario},
    {"picture", picture},
    {"model_description", modelDescription}, {"tokenizer_file", tokenizerFile}, {"raw_table", rawTable},
    {"arpa", arpa}, {"diarization_file", diarizationFile}, {"kokoro_file", kokoroFile},
    {"lexicon_table", lexiconTable}, {"synth_config", synthConfig},
    {"lseend_stream", lseendStream}, {"streaming_geometry", streamingGeometry},
    {"model_load", modelLoad},
};

}  // namespace zov::fuzz
