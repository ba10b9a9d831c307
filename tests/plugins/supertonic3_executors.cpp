// The Supertonic-3 stand-ins (see supertonic3_stand_ins.hpp) as a plugin.
#include "tests/plugins/supertonic3_stand_ins.hpp"

ZOV_COREML_PLUGIN_ENTRY {
    zov::testing::supertonic3::registerExecutors(
        [&](const std::string& key, zov::platform::coreml::MLExecutorFactory factory) {
            registrar.add(key, "*", std::move(factory));
        });
}
