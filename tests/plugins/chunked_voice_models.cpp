// The chunked diarizer's stand-in models as a plugin.
#include "tests/plugins/chunked_voice_models.hpp"

using namespace zov::platform::coreml;

ZOV_COREML_PLUGIN_ENTRY {
    registrar.add("pyannote_segmentation", "*", makeFunctionExecutor([](const auto& in, const MLState*) {
                      return zov::test::chunked::segmentationPredict(in);
                  }));
    registrar.add("wespeaker_v2", "*", makeFunctionExecutor([](const auto& in, const MLState*) {
                      return zov::test::chunked::embeddingPredict(in);
                  }));
}
