// The G2P stand-ins (see g2p_stand_ins.hpp) as a plugin for the real binaries.
#include "tests/plugins/g2p_stand_ins.hpp"

ZOV_COREML_PLUGIN_ENTRY {
    zov::test::g2p::registerExecutors([&](const std::string& key, zov::platform::coreml::MLExecutorFactory factory) {
        registrar.add(key, "*", std::move(factory));
    });
}
