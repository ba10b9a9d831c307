#include <string>
#include <vector>

#include "platform/base/util.hpp"
#include "speech/cli/dictation_server.hpp"
#include "speech/cli/fail.hpp"
#include "speech/cli/model_commands.hpp"

namespace {
constexpr const char* kUsage = "usage: zov-speech fetch <modelsDir> | diarize <modelsDir> <media>";
}

int main(int argc, char** argv) {
    zov::ignoreSigpipe();
    const std::vector<std::string> args(argv, argv + argc);
    using namespace zov::speech::cli;
    if (args.size() >= 2 && args[1] == "dictate") runDictationServer();
    if (args.size() < 3) fail(kUsage);
    runModelCommands(args);
}
