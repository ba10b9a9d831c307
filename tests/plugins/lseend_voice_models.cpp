// The LS-EEND stand-in model as a plugin.
#include "tests/plugins/lseend_voice_models.hpp"

using namespace zov::platform::coreml;

ZOV_COREML_PLUGIN_ENTRY {
    registrar.add("ls_eend_dih3_100ms", "*", [](const MLExecutorBundle& b) {
        return std::make_shared<zov::test::lseend_voices::Executor>(b);
    });
}
