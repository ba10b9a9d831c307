// The Norvu stand-ins (see norvu_stand_ins.hpp) as a plugin.
#include "tests/plugins/norvu_stand_ins.hpp"

ZOV_COREML_PLUGIN_ENTRY {
    zov::testing::norvu::registerExecutors(
        [&](const std::string& key, zov::platform::coreml::MLExecutorFactory factory) {
            registrar.add(key, "*", std::move(factory));
        });
}
