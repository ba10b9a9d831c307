#include "speech/cli/fetch_command.hpp"

#include <cstdio>

#include "speech/cli/fail.hpp"
#include "speech/diarization/nemotron3/models.hpp"

namespace zov::speech::cli {

void runFetch(const std::filesystem::path& models, const Nemotron3Config& config) {
    try {
        {
            auto loaded = Nemotron3Models::loadFromHuggingFace(config, models, platform::coreml::MLComputeUnits::all);
        }
        std::fputs("{\"ok\":true}\n", stdout);
        exitProcess(0);
    } catch (const std::exception& e) {
        fail(std::string("fetch failed: ") + e.what());
    }
}

}  // namespace zov::speech::cli
