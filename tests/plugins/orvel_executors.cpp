// The Orvel stand-ins (see orvel_stand_ins.hpp) as a plugin.
#include "tests/plugins/orvel_stand_ins.hpp"

ZOV_COREML_PLUGIN_ENTRY {
    zov::testing::orvel::registerExecutors(
        [&](const std::string& key, zov::platform::coreml::MLExecutorFactory factory) {
            registrar.add(key, "*", std::move(factory));
        });
}
