#include "speech/cli/model_commands.hpp"

#include <filesystem>

#include "speech/cli/diarize_command.hpp"
#include "speech/cli/fail.hpp"
#include "speech/cli/fetch_command.hpp"
#include "speech/diarization/nemotron3/config.hpp"

namespace zov::speech::cli {

void runModelCommands(const std::vector<std::string>& args) {
    std::error_code ec;
    std::filesystem::path models = std::filesystem::absolute(args.at(2), ec);
    if (ec) models = args.at(2);
    const Nemotron3Config config = Nemotron3Config::offline();
    const std::string& command = args[1];
    if (command == "fetch") runFetch(models, config);
    if (command == "diarize") {
        if (args.size() < 4) fail(diarizeUsage);
        std::optional<std::filesystem::path> mic;
        if (args.size() >= 5) mic = std::filesystem::path(args[4]);
        runDiarize(models, config, args[3], mic);
    }
    fail("unknown command " + command);
}

}  // namespace zov::speech::cli
