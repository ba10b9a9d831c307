// Plugin registering the energy-based voice-activity executor for the
// recurrent voice-activity bundle.
#include "tests/plugins/energy_vad.hpp"

using namespace zov::platform::coreml;

ZOV_COREML_PLUGIN_ENTRY {
    registrar.add(zov::test::kEnergyVadKey, "*",
                  makeFunctionExecutor([](const auto& inputs, const MLState*) {
                      return zov::test::energyVadPredict(inputs);
                  }));
}
