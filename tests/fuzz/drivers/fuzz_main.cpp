// libFuzzer entry for one driver (drivers/<name>.cpp), chosen at build time.
#include "tests/fuzz/drivers/drivers.hpp"
#include "tests/fuzz/memory_limit.hpp"

#define ZOV_FUZZ_ENTRY_dictation_line dictationLine
#define ZOV_FUZZ_ENTRY_computer_line computerLine
#define ZOV_FUZZ_ENTRY_tonerail_input toneRailInput
#define ZOV_FUZZ_ENTRY_lexiform lexiform
#define ZOV_FUZZ_ENTRY_audio_file audioFile
#define ZOV_FUZZ_ENTRY_grammar_member grammarMember
#define ZOV_FUZZ_ENTRY_scenario scenario
#define ZOV_FUZZ_ENTRY_picture picture
#define ZOV_FUZZ_ENTRY_model_description modelDescription
#define ZOV_FUZZ_ENTRY_tokenizer_file tokenizerFile
#define ZOV_FUZZ_ENTRY_raw_table rawTable
#define ZOV_FUZZ_ENTRY_arpa arpa
#define ZOV_FUZZ_ENTRY_diarization_file diarizationFile
#define ZOV_FUZZ_ENTRY_kokoro_file kokoroFile
#define ZOV_FUZZ_ENTRY_lexicon_table lexiconTable
#define ZOV_FUZZ_ENTRY_synth_config synthConfig
#define ZOV_FUZZ_ENTRY_lseend_stream lseendStream
#define ZOV_FUZZ_ENTRY_streaming_geometry streamingGeometry
#define ZOV_FUZZ_ENTRY_model_load modelLoad
#define ZOV_FUZZ_JOIN(a, b) a##b
#define ZOV_FUZZ_ENTRY(d) ZOV_FUZZ_JOIN(ZOV_FUZZ_ENTRY_, d)

// Under the replay's memory limit: libFuzzer saves an input past it as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zov::fuzz::MemoryLimit limit("the input");
    return zov::fuzz::ZOV_FUZZ_ENTRY(ZOV_FUZZ_DRIVER)(data, size);
}
