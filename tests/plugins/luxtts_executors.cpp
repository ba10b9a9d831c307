// The LuxTTS stand-ins (see luxtts_stand_ins.hpp) as a plugin.
#include "tests/plugins/luxtts_stand_ins.hpp"

ZOV_COREML_PLUGIN_ENTRY {
    zov::testing::luxtts::registerExecutors(
        [&](const std::string& key, zov::platform::coreml::MLExecutorFactory factory) {
            registrar.add(key, "*", std::move(factory));
        });
}
