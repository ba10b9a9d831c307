// Plugin registering the tone CTC executors (mel front end and CTC encoder of
// tests/speech/asr/boosting/ctc_tone.hpp) for end-to-end runs of the real
// binary with a custom vocabulary.
#include "tests/speech/asr/boosting/ctc_tone.hpp"

ZOV_COREML_PLUGIN_ENTRY {
    registrar.add("ctc-tone-mel", "*", zov::speech::testing::toneCtcMelFactory());
    registrar.add("ctc-tone-encoder", "*", zov::speech::testing::toneCtcEncoderFactory());
}
