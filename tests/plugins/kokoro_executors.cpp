// The Kokoro stand-ins (see kokoro_stand_ins.hpp) as a plugin.
#include "tests/plugins/kokoro_stand_ins.hpp"

ZOV_COREML_PLUGIN_ENTRY {
    zov::testing::kokoro::registerExecutors([&](const std::string& key, zov::platform::coreml::MLExecutorFactory f) {
        registrar.add(key, "*", std::move(f));
    });
}
