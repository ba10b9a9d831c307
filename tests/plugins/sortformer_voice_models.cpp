// The Sortformer stand-in models as a plugin.
#include "tests/plugins/sortformer_voice_models.hpp"

using namespace zov::platform::coreml;

ZOV_COREML_PLUGIN_ENTRY {
    registrar.add("Sortformer_v2.1", "*", [](const MLExecutorBundle& b) {
        return std::make_shared<zov::test::sortformer_voices::StreamingExecutor>(b);
    });
    registrar.add("SortformerOffline_v2.1", "*", makeFunctionExecutor([](const auto& in, const MLState*) {
                      return zov::test::sortformer_voices::offlinePredict(in);
                  }));
}
