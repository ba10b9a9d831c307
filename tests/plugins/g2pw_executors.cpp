// The polyphone-model stand-in (see g2pw_stand_in.hpp) as a plugin for the real binaries.
#include "tests/plugins/g2pw_stand_in.hpp"

ZOV_COREML_PLUGIN_ENTRY { registrar.add("g2pw", "*", zov::test::g2pw::executor); }
