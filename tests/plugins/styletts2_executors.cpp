// The StyleTTS2 stand-ins (see styletts2_stand_ins.hpp) as a plugin.
#include "tests/plugins/styletts2_stand_ins.hpp"

ZOV_COREML_PLUGIN_ENTRY {
    zov::testing::styletts2::registerExecutors(
        [&](const std::string& key, zov::platform::coreml::MLExecutorFactory factory) {
            registrar.add(key, "*", std::move(factory));
        });
}
